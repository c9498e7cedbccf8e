// The check item of the key text under which all eight key lists were made: the known block
// of app/KeyTextCheck.h enciphered under it. make_keylist prints it on the line after a new key
// list; a key list made under another key text needs a new item here too.
#include "DeliverableConfigs.h"

const char* KeyTextCheckItem() { return "F62DD9923B83BC"; }
