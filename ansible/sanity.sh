#!/usr/bin/env bash
# Runs ansible-test sanity on the collection with Debian's Python and packages only.
# ansible-test puts most tests in virtual environments that it fills with pinned packages
# from PyPI; offline that fails. Each environment it asks for is made here instead, over
# Debian's site packages (pylint, pycodestyle, yamllint, voluptuous, PyYAML, Jinja2:
# scripts/install-deps.sh installs them), and marked ready, so ansible-test runs the test
# with the versions Debian ships. Extra arguments go to ansible-test (e.g. --test pep8).
set -euo pipefail
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ansible_collections/kestrane/ini"

# Debian's python3.11 is the one that has ansible-test's modules.
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
if ! command -v ansible-test >/dev/null; then
  echo "SKIP: ansible-test is not installed (package ansible-core; scripts/install-deps.sh installs it)"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
# ansible-test writes its output into the collection: run it on a copy, so the source
# tree is never written and two builds may run it at once.
collection=$home/ansible_collections/kestrane/ini
mkdir -p "$collection"
cp -a "$source_root/." "$collection/"
rm -rf "$collection/tests/output"
cd "$collection"

for _ in $(seq 20); do
  log=$(ansible-test sanity --local --python 3.11 --color no "$@" 2>&1) && { printf '%s\n' "$log"; exit 0; }
  venv=$(printf '%s\n' "$log" | sed -n 's/^FATAL: Python .* at "\(.*\)\/bin\/python" does not have pip available\.$/\1/p')
  if [ -z "$venv" ] || [ -e "$venv/marker.txt" ]; then
    printf '%s\n' "$log"
    exit 1
  fi
  rm -rf "$venv"
  python3 -m venv --system-site-packages --without-pip "$venv"
  echo '[]' > "$venv/meta.install.json"
  python3 -c 'import yaml; print("true" if yaml.__with_libyaml__ else "false")' > "$venv/meta.yaml.json"
  touch "$venv/marker.txt"
done
echo "ansible-test kept asking for new environments" >&2
exit 1
