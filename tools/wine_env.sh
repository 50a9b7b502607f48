# Sourced by the scripts that run Windows programs: a quiet Wine, one server for the whole run.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server, so that each test pays milliseconds, not a Wine start-up. One that is
# already running serves as well, and is left running.
start_wine_server() {
  if wineserver -p 2>/dev/null; then
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  fi
  # The first start of a new prefix creates it; done here, not inside the first test.
  wine cmd /c exit 0 >/dev/null 2>&1 || true
}
