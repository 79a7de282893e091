#!/usr/bin/env bash
# check-deb.sh BUILD_DIR VERSION TEST_DIR
# Builds the package into TEST_DIR and checks it without installing it system-wide.
set -euo pipefail

build=$(realpath "$1")
version=$2
t=$3
source_dir=$(dirname "$(realpath "$0")")/../..
rm -rf "$t"
mkdir -p "$t/fblock"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deb=$("$source_dir/packaging/build-deb.sh" "$build" "$version" "$t")
[[ "$(basename "$deb")" == "zorvik-p_${version}_$(dpkg --print-architecture).deb" ]] || fail "package named $deb"

# 1. What the package holds.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' >"$t/contents"
for f in /opt/zorvik-p/pZorvik /opt/zorvik-p/Schemora /opt/zorvik-p/packaged-installation \
    /opt/zorvik-p/pSettings.ini /opt/zorvik-p/system/Settings.ini /opt/zorvik-p/system/libMavu.so \
    /opt/zorvik-p/system/libpArkivo.so /opt/zorvik-p/system/libNoticor.so /opt/zorvik-p/tools/Novaup/Novaup \
    /opt/zorvik-p/tools/Novaup/Novaup.ini /opt/zorvik-p/tools/Novaup/Filora /opt/zorvik-p/tools/Novaup/upd \
    /opt/zorvik-p/tools/Novaup/UnRAR /opt/zorvik-p/data/CreateNewDatabase.sql /opt/zorvik-p/reports/Report.html \
    /opt/zorvik-p/images/45.gif /opt/zorvik-p/help/zorvik.html /opt/zorvik-p/Mavu/Nomenclature/form.json \
    /usr/bin/zorvik-p /usr/share/applications/bg.kelvaro.zorvik_p.desktop \
    /usr/share/metainfo/bg.kelvaro.zorvik_p.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/bg.kelvaro.zorvik_p.svg \
    /usr/share/icons/hicolor/48x48/apps/bg.kelvaro.zorvik_p.png \
    /usr/share/icons/hicolor/256x256/apps/bg.kelvaro.zorvik_p.png \
    /usr/share/doc/zorvik-p/copyright /usr/share/man/man1/zorvik-p.1.gz; do
    grep -qxF "$f" "$t/contents" || fail "the package lacks $f"
done
# Nothing that a run writes travels in the package.
if grep -E '\.FDB$|/logs(/|$)|/backup(/|$)|Nomenclature/CL|\.log$' "$t/contents"; then
    fail "the package holds files of a run"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for d in libfbclient2 firebird3.0-server-core libqt6widgets6 libcurl4 libxmlsec1-openssl; do
    [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

# 2. Menu entry and AppStream data as shipped.
dpkg-deb -x "$deb" "$t/root"
desktop-file-validate "$t/root/usr/share/applications/bg.kelvaro.zorvik_p.desktop" | grep -v '^.*: hint:' &&
    fail "desktop-file-validate complained" || true
appstreamcli validate --no-net "$t/root/usr/share/metainfo/bg.kelvaro.zorvik_p.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate failed"

# 3. A start of the extracted package: read-only, everything the run writes in the user's folders.
snapshot() { (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort); }
snapshot "$t/root" >"$t/root-before"
chmod -R a-w "$t/root"
start() { # start PROGRAM HOME
    local home=$2
    mkdir -p "$home"
    printf 'doctor\nsecret\n' | env -u ZORVIK_APP_DIR HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$t/runtime" timeout 180 "$1" --unattended --quit-after-start --assume-offline \
        >"$home.out" 2>&1 || { cat "$home.out" >&2; fail "$1 ended with an error"; }
}
mkdir -p "$t/runtime" && chmod 0700 "$t/runtime"
h=$t/home-packaged
start "$t/root/opt/zorvik-p/pZorvik" "$h"
for f in config/zorvik-p/pSettings.ini config/zorvik-p/Settings.ini data/zorvik-p/data/ZORVIK_P.FDB; do
    [[ -s "$h/$f" ]] || fail "the packaged start left no $f"
done
[[ -n "$(ls -A "$h/state/zorvik-p/logs")" && -d "$h/cache/zorvik-p/Nomenclature" ]] || fail "no logs or cache folder"
chmod -R u+w "$t/root"
snapshot "$t/root" >"$t/root-after"
diff "$t/root-before" "$t/root-after" || fail "the packaged start wrote below the installation"

# 4. A portable copy keeps everything inside itself.
cp -a "$t/root/opt/zorvik-p" "$t/portable"
rm "$t/portable/packaged-installation"
h=$t/home-portable
start "$t/portable/pZorvik" "$h"
[[ -s "$t/portable/data/ZORVIK_P.FDB" && -d "$t/portable/logs" ]] || fail "the portable start left no database"
[[ -z "$(find "$h" -path '*zorvik-p*' -print -quit)" ]] || fail "the portable start wrote into the user's folders"
echo "package checked: $deb"
