# Sourced by the scripts that need Debian packages (setup.sh, fuzz.sh).
# install_debian_packages PKG...: installs those of PKG that are missing, with
# sudo unless already root; progress goes to stderr, as the callers print
# their result on stdout.
install_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing Debian packages: ${missing[*]}" >&2
  _apt_get_waiting update -qq || return 1
  _apt_get_waiting install -y -qq "${missing[@]}"
}

# _apt_get_waiting ARGS...: apt-get ARGS (with sudo unless already root),
# waiting up to 10 minutes for another package manager (an unattended upgrade,
# a second setup) to let go of its lock instead of failing. DPkg::Lock::Timeout
# makes an install wait for the dpkg lock; apt-get update does not wait for the
# package lists' lock, so a refusal naming a lock is retried.
_apt_get_waiting() {
  local sudo=() output waited=0
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  while :; do
    if output=$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
                apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
      [ -z "$output" ] || printf '%s\n' "$output" >&2
      return 0
    fi
    if [ $waited -lt 600 ] && grep -q "Could not get lock" <<<"$output"; then
      [ $waited -gt 0 ] || echo "waiting for another package manager to finish" >&2
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    printf '%s\n' "$output" >&2
    return 1
  done
}
