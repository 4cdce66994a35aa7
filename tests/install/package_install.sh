#!/usr/bin/env bash
# The Debian package from this build, installed on this machine: cpack
# builds it, apt-get installs it (it must need nothing that is not installed
# already), the installed /usr/bin/vistaro runs under Xvfb against the demo
# head-end and shows a channel's picture and ends normally, and the package
# is removed again, on failure too. Needs root or password-less sudo; it is
# skipped (exit 77) without.
#
# A run killed before its clean-up (SIGKILL at the time-out) leaves a
# marker: a watchdog in a session of its own removes the package once the
# run has ended, and the next run does so too if the watchdog could not.
# A vistaro package that no run of this test installed is left alone and
# fails the test.
# Usage: package_install.sh <build dir> <repo dir> <CA file the build trusts>
set -euo pipefail

build="$1"
repo="$2"
ca_dir="$(dirname "$3")"
app=/usr/bin/vistaro
package=vistaro
marker=/var/tmp/vistaro-package-test.installed

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "SKIP: installing a package needs root or password-less sudo"
    exit 77
fi
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; }
remove_package() {
    if installed; then
        apt_get purge -y "$package" >"$work/remove.log" 2>&1 || return 1
    fi
    "${as_root[@]}" rm -f "$marker"
}

# shellcheck source=../e2e/lib.sh
source "$repo/tests/e2e/lib.sh"
# shellcheck source=../../headend/lifetime.sh
source "$repo/headend/lifetime.sh"

# The head-end's ports' lock also keeps two runs of this test apart.
e2e_begin vistaro-package
chmod 755 "$work" # apt reads the package as its own unprivileged user
cleanup() {
    e2e_cleanup
    [ ! -e "$marker" ] || remove_package || echo "could not remove the package: see $work/remove.log" >&2
}
trap cleanup EXIT

if [ -e "$marker" ]; then
    echo "removing the package that a killed run left installed"
    remove_package
fi
installed && fail "a $package package is installed on this machine; this test does not replace it"

step "cpack builds the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(find "$work/package" -maxdepth 1 -name "${package}_*.deb" | head -n 1)"
[ -n "$deb" ] || fail "cpack made no ${package}_*.deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libqt6quick6 libvlc5 qml6-module-qtquick-controls vlc-plugin-base; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "the package does not depend on $library"
done

step "apt-get installs it, and nothing else"
apt_get install -s "$deb" >"$work/simulate.log" 2>&1 || { cat "$work/simulate.log"; fail "apt-get cannot install the package"; }
others="$(awk '$1 == "Inst" && $2 != "'"$package"'" { print $2 }' "$work/simulate.log" | tr '\n' ' ')"
[ -z "$others" ] || fail "the package needs packages that are not installed (scripts/setup.sh installs them): $others"
# The marker first: a run killed during the installation leaves it too.
read -r started < <(process_started $$)
echo "$$ $started" | "${as_root[@]}" tee "$marker" >/dev/null
# shellcheck disable=SC2016 # expanded by the watchdog's own shell
setsid bash -c '
    source "$1"
    while [ "$(process_started "$2")" = "$3" ]; do sleep 0.5; done
    exec 9>/tmp/vistaro-ports.lock
    flock 9
    # Only the marker of this run: a later run removes an older one itself.
    if [ "$(cat "$4" 2>/dev/null)" = "$2 $3" ]; then
        $6 env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 purge -y "$5" && $6 rm -f "$4"
    fi' watchdog "$repo/headend/lifetime.sh" $$ "$started" "$marker" "$package" "${as_root[*]}" \
    </dev/null >/dev/null 2>&1 9>&- &
apt_get install -y --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get could not install the package"; }
installed || fail "the package is not installed after apt-get"
for file in "$app" /usr/share/applications/de.vistaro.Vistaro.desktop \
    /usr/share/metainfo/de.vistaro.Vistaro.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/de.vistaro.Vistaro.svg; do
    [ -f "$file" ] || fail "the package did not install $file"
done

step "the installed program plays channel 1"
e2e_start_x 261 279
e2e_start_sound
e2e_start_headend "$ca_dir" 1 0
# A channel's picture: most of the screen lit and coloured, unlike the
# black loading and failure screens with their white text.
lit_share() { convert "$shot" -crop "$1" +repage -colorspace gray -threshold "$2" -format '%[fx:mean]' info:; }
colourful_share() { convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%[fx:mean]' info:; }
shows_picture() {
    screenshot picture
    greater_than "$(lit_share 1280x720+0+0 10%)" 0.5 && greater_than "$(colourful_share)" 0.3
}
start_app
[ "$(readlink "/proc/$app_pid/exe")" = "$app" ] || fail "the program that runs is not $app"
wait_until 30 "a channel's picture" shows_picture
app_alive || fail "the installed program ended during playback"
stop_app_normally

step "the package is removed"
remove_package || { cat "$work/remove.log"; fail "apt-get could not remove the package"; }
installed && fail "the package is still installed"
[ ! -e "$app" ] || fail "$app is still there after the removal"

passed=1
echo "package install passed in ${SECONDS}s"
