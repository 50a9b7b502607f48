# Sourced by the scripts that run Windows programs: a quiet Wine, one server for the whole run.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server, so that each test pays milliseconds, not a Wine start-up.
start_wine_server() {
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
}
