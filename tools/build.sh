# Sourced by the two commands: installs what is missing, builds everything in build/, and starts
# the Wine server that the rest of the command runs against.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup.sh"
source "$root/tools/wine_env.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j"$(nproc)"
start_wine_server
