// Preloaded into the programs that the thread-checked tests start on Xvfb. Qt's accessibility
// bridge asks for the session bus with the first widget on an X display, and asking starts Qt's
// D-Bus thread, whose hand-offs to the GUI thread are ordered by Qt's own futex locks, which
// ThreadSanitizer cannot see. No bus answers in the tests anyway, so the bridge gets the
// disconnected connection it would have got, without the thread.
#include <QtDBus/QDBusConnection>

namespace {

// The only way to a connection that has no bus behind it, and no connection manager either.
struct TNoBus : QDBusConnection {
    TNoBus() : QDBusConnection(static_cast<QDBusConnectionPrivate*>(nullptr)) {}
};

}  // namespace

QDBusConnection QDBusConnection::sessionBus() { return TNoBus(); }
