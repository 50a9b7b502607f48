# Sourced by the scripts that run Windows programs: a quiet Wine, one server for the whole run.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A server that outlives each program, so that each test pays milliseconds, not a Wine start-up.
# It ends by itself a while after its last program; nothing kills it, since any other command
# running in the same prefix shares it, and a server taken away strands every program on it
# (they stop with a thread blocked reading from it, or end with status 0 as if they had passed).
# One that is already running serves as well.
start_wine_server() {
  wineserver -p60 2>/dev/null || true
  # The first start of a new prefix creates it; done here, not inside the first test.
  wine cmd /c exit 0 >/dev/null 2>&1 || true
}
