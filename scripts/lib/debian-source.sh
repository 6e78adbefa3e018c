# fetch_debian_source PACKAGE VERSION DEST: unpacks Debian's source package
# PACKAGE (=VERSION when VERSION is not empty) into DEST and prints the
# unpacked folder. The source comes through apt from the machine's own
# Debian archive: a deb-src entry with the URIs, suites and key of
# debian.sources is written to a temporary file, handed to apt for this one
# download and removed again, with the source indexes it brought. Nothing
# else is fetched. Source it after common.sh.
fetch_debian_source() {
  local package="$1" version="$2" dest="$3"
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  local sources=/etc/apt/sources.list.d/debian.sources
  if [[ ! -f "$sources" ]]; then
    echo "debian-source: $sources not found; cannot derive a deb-src entry" >&2
    return 1
  fi
  # One fetch at a time on the machine: apt's list lock refuses a second
  # update, and each fetch removes the source indexes it brought, which
  # would pull them from under another build folder's fetch.
  local lock_fd
  machine_lock debian-source lock_fd
  local list lists=/var/lib/apt/lists before
  list="$(mktemp --suffix=.sources)"
  before="$(ls "$lists")"
  sed -e 's/^Types:.*/Types: deb-src/' "$sources" >"$list"
  chmod 644 "$list"
  local apt_opts=(-o "Dir::Etc::sourcelist=$list" -o "Dir::Etc::sourceparts=-"
    -o "APT::Get::List-Cleanup=0")
  echo "debian-source: fetching Debian's $package source" >&2
  local status=0
  $sudo apt-get "${apt_opts[@]}" update -qq >&2 || status=1
  if ((status == 0)); then
    rm -rf "$dest"
    mkdir -p "$dest"
    # apt's download user must be able to write the folder.
    chmod 777 "$dest"
    local want="$package"
    [[ -n "$version" ]] && want="$package=$version"
    (cd "$dest" && apt-get "${apt_opts[@]}" source -qq "$want" >/dev/null) || status=1
    chmod 755 "$dest"
  fi
  # The entry and the source indexes it brought go again; indexes that
  # were there before stay.
  rm -f "$list"
  local f
  for f in "$lists"/*_source_Sources*; do
    [[ -e "$f" ]] || continue
    grep -qxF "$(basename "$f")" <<<"$before" || $sudo rm -f "$f"
  done
  exec {lock_fd}>&-
  ((status == 0)) || return 1
  find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n 1
}
