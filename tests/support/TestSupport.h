// Small helpers shared by the test executables.
#pragma once

#include <string>

#include "sharevar.h"

// Parses "FF A5 00 ..." (hex bytes separated by spaces) into bytes; throws on a bad token.
TByteString HexBytes(const std::string& text);
