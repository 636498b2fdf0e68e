# Sourced by scripts/windows-qt.sh and scripts/windows-extras.sh: Debian's
# source packages through apt.
#   as_root COMMAND...       as root, or through sudo
#   has_deb_src PACKAGE      apt knows PACKAGE's source
#   add_deb_src WHO          adds Debian's source archive to apt
#                            (/etc/apt/sources.list.d/virelo-deb-src.sources)
#   source_version PACKAGE   the Debian source version apt would fetch

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

has_deb_src() {
  apt-cache showsrc "$1" 2>/dev/null | grep -q "^Package: $1\$"
}

add_deb_src() {
  echo "$1: adding Debian's source archive (deb-src) to apt"
  as_root tee /etc/apt/sources.list.d/virelo-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root apt-get update -q >/dev/null
}

# (from the .dsc file name; apt lists no files that already lie in the
# current folder, so not from inside a folder it fetched into)
source_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    awk '{ print $2 }' | sed -n -E "s/^$1_(.*)\\.dsc\$/\\1/p" | head -n 1
}
