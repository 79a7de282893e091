#!/usr/bin/env bash
# Builds zorvik-p_<version>_amd64.deb from a built tree: the application folder below /opt/zorvik-p (the CMake
# install rules), the launcher, the menu entry, the icons, the AppStream data, the manual page and the copyright.
# The dependencies come from dpkg-shlibdeps; what is loaded at run time rather than linked (the embedded Firebird
# engine, Qt's platform plugins) is named by hand below.
#   build-deb.sh BUILD_DIR VERSION OUTPUT_DIR
set -euo pipefail

build=$(realpath "$1")
version=$2
output=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
package=zorvik-p
id=bg.kelvaro.zorvik_p
arch=$(dpkg --print-architecture)

work=$(mktemp -d "$build/deb-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# 1. The application folder.
DESTDIR=$root cmake --install "$build" --prefix / >/dev/null
app=$root/opt/zorvik-p
find "$app" -type f -exec file -b --mime-type {} + >/dev/null # fail early when `file` is missing
while IFS= read -r -d '' f; do
    if file -b "$f" | grep -q '^ELF'; then
        strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
        chmod 0755 "$f"
    fi
done < <(find "$app" -type f -print0)

# 2. Launcher, desktop integration, documentation.
install -D -m 0755 "$here/zorvik-p.sh" "$root/usr/bin/zorvik-p"
install -D -m 0644 "$here/$id.desktop" "$root/usr/share/applications/$id.desktop"
install -D -m 0644 "$here/$id.svg" "$root/usr/share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 24 32 48 64 128 256; do
    mkdir -p "$root/usr/share/icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$here/$id.svg" -o "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
chmod 0644 "$root"/usr/share/icons/hicolor/*/apps/*.png
mkdir -p "$root/usr/share/metainfo"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%Y-%m-%d)/" "$here/$id.metainfo.xml" \
    >"$root/usr/share/metainfo/$id.metainfo.xml"
mkdir -p "$root/usr/share/man/man1" "$root/usr/share/doc/$package" "$root/usr/share/lintian/overrides"
gzip -9n <"$here/zorvik-p.1" >"$root/usr/share/man/man1/zorvik-p.1.gz"
sed -e "s/@VERSION@/$version/" -e "s/@CHANGELOG_DATE@/$(date -u -R)/" "$here/changelog" |
    gzip -9n >"$root/usr/share/doc/$package/changelog.gz"
install -m 0644 "$here/copyright" "$root/usr/share/doc/$package/copyright"
install -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/$package"

# Every shipped file is readable by all and writable by nobody but root; nothing else is executable.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -perm -u+x -exec chmod 0644 {} +

# 3. Dependencies of what is linked, from the shared-library information of the system.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
mapfile -t elves < <(find "$app" -type f -perm -u+x -print)
shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"$app/system" --ignore-missing-info "${elves[@]}" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[[ -n "$shlibs" ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Loaded at run time: the embedded database engine (a plugin of the Firebird client), the X11 platform plugin and
# the network-state backend of Qt (in the packages of Qt GUI and Qt Network, which shlibs names already), fonts
# with Cyrillic for the screens and the printouts.
depends="$shlibs, firebird3.0-server-core (>= 3.0), firebird3.0-common, fonts-dejavu-core"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: Zorvik-P developers <zorvik-p@kelvaro.example>
Installed-Size: $size
Depends: $depends
Recommends: xdg-utils, qt6-translations-l10n, libengine-pkcs11-openssl, p11-kit-modules
Section: misc
Priority: optional
Homepage: https://zorvik-p.example/
Description: prescriptions and e-prescriptions for Bulgarian doctors
 A desktop system for a medical practice: a local register of prescriptions
 and patients, electronic prescriptions signed with a qualified certificate
 and exchanged with the national health information system, the national
 code lists, dosage texts and printing, and a server mode for other programs.
 .
 The program is installed in /opt/zorvik-p; each user's settings, database,
 backups, logs and cached code lists are kept in the user's XDG folders.
CONTROL

mkdir -p "$output"
deb=$output/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz -z6 --build "$root" "$deb" >/dev/null
echo "$deb"
