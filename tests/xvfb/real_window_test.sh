#!/usr/bin/env bash
# A real deliverable in a real X window: Xvfb for the display, the reader emulator behind
# /dev/com1, mouse clicks on the window's buttons and the keyboard for its messages, as an
# operator works. Screenshots of every step go to the output folder.
#
# What the operator sees is checked as drawn: in each state (the key-text error, the main
# window after start, with the port open, while polling, the message for a card prepared
# before) the window alone is grabbed and must match its reference image in reference/ pixel
# for pixel. A window that differs leaves <state>.actual.png and <state>.diff.png in the output
# folder. The drawing is pinned so that the references hold on any machine set up by
# scripts/setup.sh: the fonts of fonts.conf only, Qt's generic theme and Fusion style, 96 dpi
# without scaling, a 24-bit screen, the C.UTF-8 locale and an environment of its own.
# BRINDLE_RECORD_REFERENCES=1 writes the references from the run instead of comparing (as
# scripts/screenshots.sh does); they are written only when every other check passed.
#
# Everything runs in a private mount and network namespace with a /dev of its own that holds
# the emulator's /dev/com1 and no serial port of the machine, so a scan that goes past com1
# finds nothing to open, and nothing the test makes (the link, the X socket) outlives it.
# Needs root or unprivileged user namespaces, util-linux's unshare and setpriv, Xvfb, xdotool,
# xwininfo, ImageMagick, python3 and the fonts of fonts.conf; without them it skips (exit 77),
# or fails when BRINDLE_NO_SKIP=1 (as in CI).
#
#   real_window_test.sh <program> <emulator> <brindle.conf> <output folder>
set -uo pipefail

program=$1 emulator=$2 config=$3 out=$4
build=$(basename "$program")
link=/dev/com1
here=$(cd "$(dirname "$0")" && pwd)
references=$here/reference
fonts_conf=$here/fonts.conf
record=${BRINDLE_RECORD_REFERENCES:-}

skip() {
    if [ "${BRINDLE_NO_SKIP:-}" = 1 ]; then
        echo "FAIL: $* (BRINDLE_NO_SKIP=1: a test that cannot run fails)"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}

if [ "${BRINDLE_REAL_WINDOW_NAMESPACE:-}" != "$$" ]; then
    for tool in unshare mount setpriv Xvfb xdotool import compare convert identify xwininfo python3; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    # The references are drawn with these fonts and no others.
    [ -r "$fonts_conf" ] || { echo "FAIL: $fonts_conf is missing"; exit 1; }
    while read -r font; do
        [ -r "$font" ] || skip "font $font is not installed (scripts/setup.sh installs it)"
    done < <(sed -n 's|.*<glob>\(/[^*]*\)</glob>.*|\1|p' "$fonts_conf")
    python3 -c 'import ctypes' 2>/dev/null || skip "python3 has no ctypes"
    isolate=(unshare --mount --net --propagation private)
    [ "$(id -u)" = 0 ] || isolate=(unshare --user --map-root-user --mount --net --propagation private)
    "${isolate[@]}" true 2>/dev/null ||
        skip "cannot make a private mount namespace (needs root or user namespaces)"
    # exec keeps the pid, so the copy inside knows it is there.
    BRINDLE_REAL_WINDOW_NAMESPACE=$$ exec "${isolate[@]}" -- bash "$0" "$@"
fi

mkdir -p "$out"
# The private /dev, put together beside the real one and then mounted over it: the devices a Qt
# program and Xvfb need, ptys and shared memory of its own.
stage=$(mktemp -d "$out/dev.XXXXXX") || exit 1
trap 'rmdir "$stage" 2>/dev/null' EXIT
mount -t tmpfs -o mode=0755,nosuid tmpfs "$stage" || { echo "FAIL: no tmpfs for /dev"; exit 1; }
for dev in null zero full random urandom; do
    touch "$stage/$dev" && mount --bind "/dev/$dev" "$stage/$dev" ||
        { echo "FAIL: cannot bind /dev/$dev"; exit 1; }
done
mkdir "$stage/pts" && mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$stage/pts" ||
    { echo "FAIL: no devpts of its own"; exit 1; }
ln -s pts/ptmx "$stage/ptmx"
mkdir -m 1777 "$stage/shm"
ln -s /proc/self/fd "$stage/fd"
ln -s /proc/self/fd/0 "$stage/stdin"
ln -s /proc/self/fd/1 "$stage/stdout"
ln -s /proc/self/fd/2 "$stage/stderr"
mount --rbind "$stage" /dev && umount -l "$stage" && rmdir "$stage" ||
    { echo "FAIL: cannot put the private /dev in place"; exit 1; }
# Qt's runtime folder, which a session would have, in the private /dev too.
export XDG_RUNTIME_DIR=/dev/shm/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# Every name the scan tries: com1 is the emulator's (once it runs), the rest lead nowhere.
for n in $(seq 15); do
    for path in "/dev/com$n" "/dev/ttyS$((n - 1))"; do
        [ -e "$path" ] && { echo "FAIL: $path is there before the emulator runs"; exit 1; }
    done
done

rm -f "$out"/*.png
# What the test starts ends with it, also when the test itself is killed (setpriv execs, so the
# pid stays the program's own).
with_us=(setpriv --pdeathsig KILL --)
step=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
shot() {
    step=$((step + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
    import -silent -display ":$display" -window root "$file" 2>/dev/null && echo "screenshot: $file"
}

# The pointer off every window before a window is grabbed, so that no button is drawn hovered.
# (Xvfb's cursor is never in a grab: X takes it out of the image.)
park_pointer() { xdotool mousemove 0 0 2>/dev/null; }
# Window $2 as drawn, without metadata, into file $1.
grab() { import -silent -display ":$display" -window "$2" -strip "$1" 2>/dev/null; }
# How far image $2 is from image $1: "0" when every pixel is the same, else how many pixels
# differ, or the sizes when they differ. Exact on purpose, with no fuzz: Xvfb draws in software
# and puts the same pixels on the screen on every run, while a fault may change very few (one
# character of a message changed 49 pixels, a dot dropped from the port status 8).
difference() {
    local ref_size size count
    ref_size=$(identify -format '%wx%h' "$1" 2>/dev/null) size=$(identify -format '%wx%h' "$2" 2>/dev/null)
    if [ "$ref_size" != "$size" ]; then
        echo "the window is ${size:-no image} where the reference is $ref_size"
        return
    fi
    count=$(compare -metric AE "$1" "$2" null: 2>&1)
    if [ "$count" = 0 ]; then echo 0; else echo "$count pixels differ"; fi
}
recorded=()
# drawn STATE WINDOW: the window must look as reference/STATE.png has it. It may still be
# repainting for the state the test saw reached, so it is grabbed again for up to ten seconds
# until it matches; what it showed last is kept as STATE.actual.png, beside STATE.diff.png.
# When recording, the window is grabbed until it has stayed the same for a second.
drawn() {
    local state=$1 window=$2 reference="$references/$1.png"
    local actual="$out/$1.actual.png" diff="$out/$1.diff.png" previous="$out/$1.previous.png"
    park_pointer
    if [ "$record" = 1 ]; then
        local same=0
        for _ in $(seq 100); do
            sleep 0.25
            grab "$actual" "$window" || { same=0; continue; }
            if [ -f "$previous" ] && [ "$(difference "$previous" "$actual")" = 0 ]; then
                same=$((same + 1))
                [ "$same" = 4 ] && break
            else
                same=0
            fi
            cp "$actual" "$previous"
        done
        rm -f "$previous"
        if [ "$same" = 4 ]; then
            recorded+=("$state")
            echo "drawn, to be recorded: $actual"
        else
            fail "$state: the window did not settle for recording"
        fi
        return
    fi
    if [ ! -f "$reference" ]; then
        fail "$state: no reference image $reference (scripts/screenshots.sh makes them)"
        return
    fi
    local result=''
    for _ in $(seq 50); do
        if grab "$actual" "$window"; then
            result=$(difference "$reference" "$actual")
            if [ "$result" = 0 ]; then
                echo "drawn as its reference: $state"
                return
            fi
        else
            result="the window could not be grabbed"
        fi
        sleep 0.2
    done
    if [ -f "$actual" ]; then
        local w h
        w=$(identify -format '%w\n' "$reference" "$actual" | sort -n | tail -1)
        h=$(identify -format '%h\n' "$reference" "$actual" | sort -n | tail -1)
        # Both on one canvas, so that a window of another size still shows where it differs.
        convert "$reference" -background magenta -extent "${w}x${h}" "$out/$state.padded-reference.png"
        convert "$actual" -background magenta -extent "${w}x${h}" "$out/$state.padded-actual.png"
        compare "$out/$state.padded-reference.png" "$out/$state.padded-actual.png" "$diff" 2>/dev/null
        rm -f "$out/$state.padded-reference.png" "$out/$state.padded-actual.png"
    fi
    fail "state $state is not drawn as its reference ($result): reference $reference, actual $actual, difference $diff"
}

emu_pid='' app_pid='' bad_pid='' xvfb_pid=''
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$bad_pid" ] && kill "$bad_pid" 2>/dev/null
    if [ -n "$emu_pid" ]; then
        [ -n "${EMU[1]:-}" ] && echo quit >&"${EMU[1]}" 2>/dev/null
        kill "$emu_pid" 2>/dev/null
        wait "$emu_pid" 2>/dev/null
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# The display: Xvfb picks a free number and writes it out. It listens only on its abstract
# socket, which belongs to the private network namespace, so it needs no socket file in /tmp
# and no lock file.
# -noreset: a client that connects while the server resets after its last client left (an
# xdotool query, say) is turned away.
"${with_us[@]}" Xvfb -displayfd 3 -screen 0 800x600x24 -dpi 96 -nolisten tcp -nolisten unix -nolock -noreset 3>"$out/display" 2>/dev/null &
xvfb_pid=$!
display=''
for _ in $(seq 200); do
    display=$(cat "$out/display" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
echo "display $DISPLAY"
# The programs on the display get an environment of their own, so that nothing of the caller's
# (a desktop's theme or its fonts, a scale factor, a locale, user settings) changes the drawing.
# The home and cache folders are empty ones in the private /dev.
mkdir -p /dev/shm/home /dev/shm/cache
drawing=(env -i PATH="$PATH" HOME=/dev/shm/home XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"
    XDG_CACHE_HOME=/dev/shm/cache DISPLAY="$DISPLAY" LC_ALL=C.UTF-8
    FONTCONFIG_FILE="$fonts_conf" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=generic
    QT_STYLE_OVERRIDE=Fusion QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=1 QT_FONT_DPI=96)

# Ends when process $1 has ended, with its exit status in $status; status stays empty when it
# still runs after ten seconds.
await_exit() {
    status=''
    for _ in $(seq 100); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            status=$?
            return
        fi
        sleep 0.1
    done
}

# A mistyped key text: an error message instead of the main window, and once the operator has
# read it, the program ends with a failure.
# At a path of its own in the private /dev: the message names it, and its reference with it.
wrong_config=/dev/shm/brindle/brindle.conf
mkdir -p "$(dirname "$wrong_config")"
sed 's/^CipherKeyText=.*/&x/' "$config" >"$wrong_config"
"${with_us[@]}" "${drawing[@]}" BRINDLE_CONFIG="$wrong_config" "$program" >"$out/wrong-key-text.log" 2>&1 &
bad_pid=$!
# Its windows on the screen by caption (xdotool's --name is a regular expression that does not
# tell these captions apart; --all, since without it a name alone matches every window).
shown_captions() {
    for w in $(xdotool search --all --onlyvisible --pid "$1" --name "" 2>/dev/null); do
        echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
    done
}
error_box=''
for _ in $(seq 100); do
    error_box=$(shown_captions "$bad_pid" | awk '$2 == "错误" {print $1; exit}')
    [ -n "$error_box" ] && break
    sleep 0.1
done
if [ -n "$error_box" ]; then
    drawn wrong-key-text "$error_box"
    shot wrong-key-text
    [ -z "$(shown_captions "$bad_pid" | awk 'index($2, "发卡格式机") == 1')" ] ||
        fail "a main window with a wrong key text"
    xdotool windowfocus --sync "$error_box" key Return
    await_exit "$bad_pid"
    if [ -z "$status" ]; then
        fail "the program went on after the key-text error was dismissed"
    else
        bad_pid=''
        [ "$status" = 1 ] || fail "a wrong key text ended the program with status $status, not 1"
    fi
    grep -qx "设置文件${wrong_config}中的密钥文本CipherKeyText不正确。" "$out/wrong-key-text.log" ||
        fail "no key-text error on standard error"
else
    shot wrong-key-text
    fail "no error message for a wrong key text"
fi

# The emulator, talked to line by line.
# It deciphers the package keys with the same settings file as the program.
coproc EMU { BRINDLE_CONFIG=$config exec "${with_us[@]}" "$emulator" "$link" "$build"; }
emu_pid=$EMU_PID
ask() {
    echo "$*" >&"${EMU[1]}"
    local answer
    read -r -t 30 answer <&"${EMU[0]}" || answer="(no answer)"
    echo "$answer"
}
read -r -t 20 ready <&"${EMU[0]}" || { echo "FAIL: the emulator did not start"; exit 1; }
echo "emulator: $ready"
case "$ready" in
    *" keys 0") echo "FAIL: the emulator has no package key (settings file $config)"; exit 1 ;;
esac
slave=$(echo "$ready" | awk '{print $2}')

# The program, as installed: its settings file, the X display.
"${with_us[@]}" "${drawing[@]}" BRINDLE_CONFIG="$config" "$program" >"$out/program.log" 2>&1 &
app_pid=$!
wid=''
for _ in $(seq 100); do
    wid=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "发卡格式机" 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || { shot no-window; echo "FAIL: no main window"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "main window $wid: ${WIDTH}x${HEIGHT} at $X,$Y"
# Where it is on the screen, for scripts/screenshots.sh to cut the message over it out of a shot.
echo "${WIDTH}x${HEIGHT}+$X+$Y" >"$out/main-window.geometry"
# 436 x 243 with a window manager's frame; without one (as here) only the inside is there.
[ "$WIDTH" -le 436 ] && [ "$WIDTH" -ge 420 ] && [ "$HEIGHT" -le 243 ] && [ "$HEIGHT" -ge 200 ] ||
    fail "window is ${WIDTH}x${HEIGHT}, not 436x243 or its inside"
drawn started "$wid"
shot started

# Clicks by the fixed layout: the centre of each button, in the window's own coordinates.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
open_port() { click 75 44; }     # "打开串口": group at 11,8; button at 14,17, 101 x 39
start_init() { click 345 156; }  # "开始初始化": 294,132, 103 x 48

ask clear >/dev/null
open_port
[ "$(ask await 10000 01 00)" = yes ] || fail "no reader check after 打开串口"
drawn port-open "$wid"
shot port-open

start_init
ask clear >/dev/null
[ "$(ask await 5000 30 01)" = yes ] || fail "no polling after 开始初始化"
drawn polling "$wid"
shot polling

# A new card: prepared, then the two signal commands.
ask lay 1A2B3C4D >/dev/null
[ "$(ask await 10000 38 03)" = yes ] || fail "no signal commands for a new card"
shot new-card-prepared
for sector in 14 15; do
    state=$(ask trailer $sector)
    echo "sector $sector: $state"
    [ "$state" = "factory=no package=yes access=FF0780 gp=69 keyb=zero" ] ||
        fail "sector $sector is not prepared with its package key"
done

# The same card again: the watcher must see the reader empty first, then the card. A poll
# shows in the record before the emulator answers it, so the card goes back only once the
# poll after it shows: the first one's answer, no card, is in by then.
ask lift >/dev/null
ask clear >/dev/null
[ "$(ask await 5000 30 01)" = yes ] || fail "no poll with the card lifted"
ask clear >/dev/null
[ "$(ask await 5000 30 01)" = yes ] || fail "no second poll with the card lifted"
ask relay >/dev/null
ask clear >/dev/null
[ "$(ask await 10000 34 3F)" = yes ] || fail "the prepared card was not handled"
# The message: a window of the program other than the main window, which takes the focus.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
dialog=''
for _ in $(seq 50); do
    focus=$(xdotool getwindowfocus 2>/dev/null)
    if [ -n "$focus" ] && [ "$focus" != "$wid" ] && viewable "$focus" &&
        xdotool search --all --pid "$app_pid" --name "" 2>/dev/null | grep -qx "$focus"; then
        dialog=$focus
        break
    fi
    sleep 0.1
done
if [ -n "$dialog" ]; then
    drawn already-prepared-message "$dialog"
    shot already-prepared-message
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    echo "message window $dialog (${WIDTH}x${HEIGHT}) has the focus; pressing Return"
    xdotool key Return
    for _ in $(seq 50); do
        viewable "$dialog" || break
        sleep 0.1
    done
    viewable "$dialog" && fail "the message is still open after Return"
else
    shot already-prepared-message
    fail "no message for the card prepared before"
fi
[ "$(ask await 300 38 03)" = no ] || fail "signal commands for a card prepared before"
shot message-dismissed

# Closing the window, as the window manager asks a program to (WM_DELETE_WINDOW).
python3 - "$wid" <<'PY' || fail "could not ask the window to close"
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
d = x.XOpenDisplay(None)
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.data[1] = 0  # CurrentTime
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PY
await_exit "$app_pid"
shot closed
if [ -z "$status" ]; then
    fail "the program did not end after its window was closed"
else
    app_pid=''
    [ "$status" = 0 ] || fail "the program ended with status $status"
fi
# Released: no process but the emulator holds the pty's slave (by device and inode: the ptys
# of other devpts instances have the same names).
slave_id=$(stat -L -c %d:%i "$slave")
# One stat for all of them: a stat per descriptor took up to a minute on a busy machine.
holders=$(printf '%s\0' /proc/[0-9]*/fd/* | xargs -0 stat -L -c '%d:%i %n' 2>/dev/null |
    awk -v id="$slave_id" '$1 == id {split($2, path, "/"); print path[3]}' | sort -u | grep -vx "$emu_pid")
[ -z "$holders" ] || fail "$slave still held by process(es) $holders"
# The frame traces are expected; anything else the program said is shown.
echo "program log: $out/program.log ($(wc -l <"$out/program.log") lines)"
grep -v -e '^发送指令：' -e '^接收指令：' "$out/program.log" | sed 's/^/  | /'


[ "$(ask quit)" = bye ] || fail "the emulator did not end"
wait "$emu_pid"
emu_pid=''
[ -e "$link" ] && fail "$link is still there"

if [ "$record" = 1 ]; then
    if [ "$failures" = 0 ]; then
        mkdir -p "$references"
        for state in "${recorded[@]}"; do
            cp "$out/$state.actual.png" "$references/$state.png" && echo "recorded: $references/$state.png"
        done
    else
        echo "no reference recorded: the run failed"
    fi
fi
if [ "$failures" = 0 ]; then
    if [ "$record" = 1 ]; then
        echo "PASS: the real window prepared a card and closed cleanly (references recorded, none compared)"
    else
        echo "PASS: the real window prepared a card, was drawn as its references and closed cleanly"
    fi
fi
exit $((failures != 0))
