#!/usr/bin/env bash
# Sets up, builds and starts the application. Arguments go to telvora
# (scripts/run.sh --demo: on the demo phone).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DOZR_BUILD_TESTS=OFF
exec build/release/app/telvora "$@"
