/*
 * Holds the text runProgram writes to standard output for Action::Help: usage, options, exit
 * statuses, environment variables, files, and how the prefix and device are found. It is one raw
 * string literal, so its quotes, dollar signs and parentheses need no escaping.
 */
#include "app/help_text.h"

namespace quillmere {

// The usage line and the options must match the four options readCommandLine accepts. The exit
// statuses 1 to 5 are the values of kRefused, kUsage, kNotRunning, kNoAnswer and kAlreadyRunning
// in exit_status.h. The QUILLMERE_ variables listed include those readEnvironment reads. A change
// to an option, a status or a variable therefore needs the matching line here. fputs adds no line
// end, so the literal ends with its own newline before the closing delimiter.
const char* const kHelpText =
    R"(Usage: quillmere [--status | --trace FILE | --trace off | --help | --version]
Joins one serial (RS-232) port to one TCP connection with its companion program
Korvenstaler. It lives in the notification area with one small window, or runs
without a display; its settings are made in the window. One Quillmere runs per
prefix; a second start shows the first one's window.

Options:
  --status       print the state of the Quillmere running for this prefix (or
                 of the only one running, see below)
  --trace FILE   record the traffic into FILE: every burst from the device,
                 every packet from Korvenstaler and every payload written,
                 with times, as hex and text; asks the Quillmere running for
                 this prefix (QUILLMERE_TRACE=FILE quillmere starts one that
                 records)
  --trace off    stop recording
  -h, --help     print this help and exit
  -V, --version  print the version and exit

Exit status:
  0  ran and ended, or did what was asked
  1  the running Quillmere refused the --trace request (the reason on
     standard error)
  2  the command line or QUILLMERE_TRACE_MAX_BYTES cannot be read
  3  --status, --trace: no Quillmere runs for this prefix, and none or
     several for others (those are listed with the QUILLMERE_PREFIX to ask)
  4  --status, --trace: the Quillmere asked did not answer, or another user
     answered in its place (what answered is not believed)
  5  a Quillmere already runs for this prefix, so this one did not start (it
     shows the first one's window, where it has one)

Environment:
  QUILLMERE_PREFIX          the prefix folder, laid out like a Wine prefix
  WINEPREFIX                the prefix when QUILLMERE_PREFIX is unset
  QUILLMERE_LISTEN_ADDRESS  the IPv4 or IPv6 address to listen on instead of
                            127.0.0.1 (0.0.0.0 or ::, all of this machine's
                            addresses of that kind), or a host name: the
                            first address it gives, looked up each time
                            listening starts
  QUILLMERE_ALLOW_FROM      when listening beyond loopback, the only hosts
                            that may connect: addresses or networks,
                            comma-separated (192.0.2.10,198.51.100.0/24)
  QUILLMERE_DTR             on: DTR raised while the serial port is open;
                            off (the default): held low
  QUILLMERE_RTS             on or off (the default), likewise for RTS
  QUILLMERE_FLOW_CONTROL    none (the default), rtscts or xonxoff
  QUILLMERE_TRACE           a file to record the traffic into from start-up
  QUILLMERE_TRACE_MAX_BYTES
                            the size at which the trace file moves to FILE.1
                            and starts again: bytes, or with K, M or G (10M
                            is 10 MiB); 64M when unset
  QT_LOGGING_RULES          developer diagnostics on standard error, off by
                            default: quillmere.*.debug=true for all, or
                            quillmere.NAME.debug=true for one of serial,
                            network, settings and bridge
  NOTIFY_SOCKET, WATCHDOG_USEC, JOURNAL_STREAM
                            set by systemd: readiness, status and watchdog
                            go to the service manager; status lines to the
                            journal carry their priorities

Whoever connects writes to the serial device. A peer on this machine must run
as the same user; a connection that opens with an HTTP request (a web page
in a browser) is closed. Beyond loopback without QUILLMERE_ALLOW_FROM, any
host that reaches the port can write; an unusable list lets in loopback only.

The prefix is $QUILLMERE_PREFIX, else $WINEPREFIX, else ~/.wine when it holds
drive_c, else ~/.local/share/quillmere. COM n is the device that
<prefix>/dosdevices/comn links to, else /dev/ttyS(n-1). The device is opened
once the COM number and settings have stayed unchanged for half a second.
While another program's lock file in /var/lock names it, Quillmere keeps off
the device and names the holder. A device the user may not open names its
group: on Debian, add yourself to the group dialout and log in again.

When none runs for the prefix, --status and --trace ask the Quillmere running
for another, if it is the only one (the user service may run without the
shell's WINEPREFIX), and name its prefix on standard error.

Files:
  <prefix>/drive_c/Quendrel.CFG/Quillmere.cfg
                      settings saved from the window
  <prefix>/drive_c/KORVENPLUGIN.CFG
                      the hand-off file: where Korvenstaler connects to
  <prefix>/quillmere.lock
                      held by the Quillmere running for the prefix, so that
                      one runs per prefix
  $XDG_RUNTIME_DIR/quillmere-KEY, else /tmp/quillmere-UID/quillmere-KEY
                      the socket later starts, --status and --trace ask the
                      running Quillmere through; the folder in /tmp is the
                      user's own (mode 0700), and one of another user's is
                      never used
  $XDG_RUNTIME_DIR/quillmere/
                      one file per running Quillmere naming its prefix, so
                      that --status and --trace find one for another prefix
  FILE, FILE.1        the traffic trace (--trace, QUILLMERE_TRACE) and the
                      one before it
  /var/lock/LCK..DEVICE
                      the serial device's lock, shared with other serial
                      programs, while Quillmere has it open
)";

}  // namespace quillmere
