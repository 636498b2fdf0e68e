# Sourced by ./run.sh and ./test.sh. Started with sudo, they install packages
# as root and then hand the rest (configure, build, tests, the demo) back to
# the user who ran sudo, so the checkout never fills with root-owned files.
#
#   continue_as_invoking_user /absolute/path/of/the/script "$@"
#       re-runs the script as that user (the path must survive the script's cd)

continue_as_invoking_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  local user="${SUDO_USER:-}"
  { [ -n "$user" ] && [ "$user" != root ]; } || return 0
  local checkout owner group home
  checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  owner=$(stat -c %U "$checkout")
  # A checkout that belongs to someone else (or to root) is left as it is.
  [ "$owner" = "$user" ] || return 0
  group=$(id -gn "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  # Runs as root before this rule existed may have left root-owned build
  # trees or demo files behind; give them back.
  find "$checkout" -xdev -path "$checkout/.git" -prune -o -user 0 -exec chown -h "$user:$group" {} +
  exec runuser -u "$user" -- env HOME="$home" USER="$user" LOGNAME="$user" "$@"
}
