#!/usr/bin/env bash
# `cmake --install` of the built tree, once into a temporary prefix and once staged under DESTDIR
# as a package build does it. Either way it installs exactly the shipped program, its desktop
# entry and one icon of each size that icons/ holds; the entry passes desktop-file-validate and
# names the program by its installed path; each icon lies in the theme's folder of its own size.
# Arguments: the cmake program, the build folder, the built program.
set -uo pipefail
cmake=$1 build=$2 program=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=dev.grumwhistle.kestrelix

failures=0
fail() {
  echo "FAIL $case: $*"
  failures=$((failures + 1))
}

# A PNG's size as the theme's folders name it, WIDTHxHEIGHT, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'
}

# The entry for a program installed at $1: the product's name, description and class.
expected_entry() {
  cat <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Kestrelix
Comment=Runs OAuth 2.0 and OpenID Connect sign-ins step by step and records every hop
Keywords=OAuth;OpenID;OIDC;PKCE;JWT;token;sign-in;
Icon=$id
Exec=$1
Terminal=false
Categories=Development;WebDevelopment;
StartupNotify=true
StartupWMClass=$id
EOF
}

for case in prefix destdir; do
  before=$failures
  if [ "$case" = prefix ]; then
    installed="$work/prefix"
    exec_path="$installed/bin/kestrelix"
    out=$("$cmake" --install "$build" --prefix "$installed" 2>&1)
  else
    installed="$work/stage/usr"
    exec_path=/usr/bin/kestrelix
    out=$(DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr 2>&1)
  fi
  status=$?
  if [ "$status" -ne 0 ]; then
    fail "cmake --install exited with $status"
    echo "$out"
    continue
  fi

  want="./bin/kestrelix
./share/applications/$id.desktop"
  for icon in "$root"/icons/*.png; do
    want+=$'\n'"./share/icons/hicolor/$(png_size "$icon")/apps/$id.png"
  done
  got=$(cd "$installed" 2>/dev/null && find . -type f -o -type l | LC_ALL=C sort)
  want=$(LC_ALL=C sort <<<"$want")
  if [ "$got" != "$want" ]; then
    fail "installed files differ"
    diff <(echo "$want") <(echo "$got")
    continue
  fi

  [ -x "$installed/bin/kestrelix" ] && cmp -s "$installed/bin/kestrelix" "$program" ||
    fail "bin/kestrelix is not the built program"
  for icon in "$root"/icons/*.png; do
    copy="$installed/share/icons/hicolor/$(png_size "$icon")/apps/$id.png"
    cmp -s "$icon" "$copy" || fail "$copy is not a copy of $icon"
  done
  for copy in "$installed"/share/icons/hicolor/*/apps/"$id".png; do
    folder=$(basename "$(dirname "$(dirname "$copy")")")
    [ "$(png_size "$copy")" = "$folder" ] || fail "$copy is $(png_size "$copy"), in the folder $folder"
  done

  entry="$installed/share/applications/$id.desktop"
  if ! diff <(expected_entry "$exec_path") "$entry"; then
    fail "the desktop entry differs (above: < wanted, > installed)"
  fi
  validated=$(desktop-file-validate "$entry" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$validated" ]; then
    fail "desktop-file-validate did not pass the entry (exit $status)"
    echo "$validated"
  fi
  [ "$failures" -eq "$before" ] && echo "ok   $case"
done

exit $((failures > 0))
