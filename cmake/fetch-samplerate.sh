#!/bin/sh
# Fetches Debian's source package of libsamplerate into a folder of the
# build, with apt-get source, through an APT configuration of that folder's
# own: deb-src entries made from the machine's own "deb" sources (one-line
# lists and deb822 .sources files), and lists and a cache of its own. The
# machine's sources, lists and cache stay as they are; its keys verify what
# is fetched.
#   fetch-samplerate.sh DIR VERSION
# leaves the unpacked source, Debian's patches applied, in DIR/libsamplerate-UPSTREAM.
set -eu
dir=$1
version=$2
apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
: >"$apt/sources.list"

for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed 's/#.*//' "$file" | awk '$1 == "deb" { $1 = "deb-src"; print }'
done >"$apt/sources.list.d/machine.list"

# A deb822 stanza whose Types hold "deb", not disabled, again as deb-src.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk '
    function stanza_end() {
      if (count > 0 && deb && !disabled) {
        for (i = 1; i <= count; i++) print lines[i]
        print ""
      }
      count = deb = disabled = 0
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { stanza_end(); next }
    tolower($1) == "types:" {
      for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
      lines[++count] = "Types: deb-src"
      next
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
    { lines[++count] = $0 }
    END { stanza_end() }' "$file"
done >"$apt/sources.list.d/machine.sources"

[ -s "$apt/sources.list.d/machine.list" ] || [ -s "$apt/sources.list.d/machine.sources" ] || {
  echo "no \"deb\" source in /etc/apt/sources.list or /etc/apt/sources.list.d to take deb-src entries from" >&2
  exit 1
}

# Read after the machine's apt.conf.d (so its proxy settings hold), and
# downloads as the user who builds, into folders that user owns.
cat >"$apt/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG="$apt/apt.conf"
apt-get -q update
upstream=${version%-*}
rm -rf "$dir/libsamplerate-$upstream"
cd "$dir"
apt-get -q source --only-source "libsamplerate=$version"
[ -f "$dir/libsamplerate-$upstream/CMakeLists.txt" ] || {
  echo "apt-get source left no $dir/libsamplerate-$upstream/CMakeLists.txt" >&2
  exit 1
}
