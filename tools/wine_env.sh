# Sourced by the scripts that run Windows programs: a quiet Wine, one server for the whole run.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A server that outlives each program, so that each test pays milliseconds, not a Wine start-up.
# It ends by itself a while after its last program; nothing kills it, since any other command
# running in the same prefix shares it, and a server taken away strands every program on it
# (they stop with a thread blocked reading from it, or end with status 0 as if they had passed).
# One that is already running serves as well.
start_wine_server() {
  # A new prefix is made first, here and not inside the first test. The server its making starts
  # ends a few seconds later whatever -p asks of it then, and a program starting just as it ends
  # is stranded: so wait for that one to end before the one that outlives each program starts.
  if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
    wine cmd /c exit 0 >/dev/null 2>&1 || true
    timeout 60 wineserver -w 2>/dev/null || true
  fi
  wineserver -p60 2>/dev/null || true
  wine cmd /c exit 0 >/dev/null 2>&1 || true
}

# The prefix's Wine server (found by its folder, server-<device>-<inode> of the prefix; a
# `wineserver -w` or `-k` beside it is no server): a line with the time whenever it changes, until
# killed. A server that ends while programs run on it strands every one of them (their threads
# block reading from it, so even their watchdogs stay silent), which no plug-in can do.
watch_wine_server() {
  local folder last="" now pid
  folder=$(printf 'server-%x-%x' $(stat -c '%d %i' "${WINEPREFIX:-$HOME/.wine}"))
  while :; do
    now=""
    # A server found stays the server while its process lives: its working folder is not always
    # its own (it changes folder for some file operations), and one read then made it look ended.
    if [ -n "$last" ] && [ -d "/proc/$last" ]; then
      now=$last
    else
      for pid in $(pgrep -x wineserver32 2>/dev/null; pgrep -x wineserver64 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
        case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
          */"$folder") tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qE ' -(w|k)' || now=$pid ;;
        esac
      done
    fi
    [ "$now" = "$last" ] || echo "$(date +%T) Wine server ${last:-none} -> ${now:-none}"
    last=$now
    sleep 1
  done
}

# The options of each program, from the program itself once it is built, for a command's --help
# (which builds nothing). Arguments: the source root, then the programs' paths below it.
print_programs_help() {
  local root=$1 program
  shift
  for program in "$@"; do
    if [ -f "$root/$program" ]; then
      wine "$root/$program" --help 2> /dev/null | tr -d '\r'
    else
      echo "  ($program is not built yet: bash tools/build.sh builds it)"
    fi
  done
}
