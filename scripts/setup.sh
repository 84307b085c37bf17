#!/usr/bin/env bash
# First Quick start command: installs what is missing, builds, and inlines the
# bundled example e-mail.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
npm install --no-audit --no-fund
node bin/velarn.js examples/welcome.html
