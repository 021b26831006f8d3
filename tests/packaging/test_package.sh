#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build tree, unpacked into a
# scratch root, and checked file by file: the layout, the udev rule, the desktop entries, the man
# pages, the maintainer scripts, and lintian.
set -euo pipefail
build="$1"
source="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$dir/out" >"$dir/cpack.txt" 2>&1) || { cat "$dir/cpack.txt" >&2; fail "cpack"; }
deb="$(ls "$dir"/out/penwise_*.deb)"
root="$dir/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$dir/control"

# Everything in its place.
for path in \
  opt/penwise/driver/bin/penwise-driver \
  opt/penwise/driver/libexec/penwise-record \
  opt/penwise/uninstaller/bin/penwise-uninstaller \
  opt/penwise/uninstaller/bin/penwise-uninstaller-helper \
  opt/penwise/uninstaller/Resources/porter \
  usr/share/polkit-1/actions/org.penwise.uninstaller.policy \
  opt/penwise/examples/hw.txt opt/penwise/examples/refN.txt opt/penwise/examples/cam.dat \
  opt/penwise/examples/E4Config.txt opt/penwise/examples/unit-profile.json \
  opt/penwise/examples/README \
  usr/lib/udev/rules.d/70-penwise.rules \
  usr/share/applications/penwise-driver.desktop \
  usr/share/applications/penwise-uninstaller.desktop \
  usr/share/icons/hicolor/scalable/apps/penwise-driver.svg \
  usr/share/man/man1/penwise-driver.1.gz usr/share/man/man1/porter.1.gz \
  usr/share/man/man1/penwise-record.1.gz \
  usr/share/man/man1/penwise-uninstaller.1.gz \
  usr/share/doc/penwise/copyright; do
  [ -e "$root/$path" ] || fail "$path is not in the package"
done
for program in opt/penwise/driver/bin/penwise-driver opt/penwise/driver/libexec/penwise-record \
  opt/penwise/uninstaller/Resources/porter \
  opt/penwise/uninstaller/bin/penwise-uninstaller \
  opt/penwise/uninstaller/bin/penwise-uninstaller-helper; do
  [ -x "$root/$program" ] || fail "$program is not executable"
done
for tool in bin/penwise-driver libexec/penwise-record; do
  [ "$(readlink "$root/usr/bin/$(basename "$tool")")" = "/opt/penwise/driver/$tool" ] \
    || fail "$tool is not on the PATH"
done
# The login item that postinst registers starts the driver itself: porter takes the one program
# in the application folder's bin/, and a folder with several would start nothing.
mkdir "$dir/options" "$dir/autostart"
printf 'RegisterStartup=1\nDoStart=0\n' >"$dir/options/ZIZodudi_setup.package"
PENWISE_OPTION_DIR="$dir/options" PENWISE_AUTOSTART_DIR="$dir/autostart" \
  "$root/opt/penwise/uninstaller/Resources/porter" a "$root/opt/penwise/driver/" \
  >"$dir/porter.txt" 2>&1 || { cat "$dir/porter.txt" >&2; fail "porter a"; }
entries=("$dir"/autostart/*.desktop)
[ -e "${entries[0]}" ] || { cat "$dir/porter.txt" >&2; fail "porter wrote no login item"; }
login_exec="$(sed -n 's/^Exec=//p' "${entries[@]}")"
[ "$login_exec" = "$root/opt/penwise/driver/bin/penwise-driver" ] \
  || fail "the login item starts '$login_exec', not the driver"
# Nothing the driver would read lies in the product folder itself: the examples change nothing.
for name in hw.txt refN.txt cam.dat E4Config.txt Product_Def.dat unit-profile.json; do
  [ ! -e "$root/opt/penwise/$name" ] || fail "the package installs a live $name"
done
# The uninstaller's script names what the package installs.
script="$(ls "$root"/opt/penwise/uninstaller/Resources/ | grep -v '^porter$' | head -n 1)"
[ -n "$script" ] || fail "no uninstall script among the uninstaller's resources"
# Every file and link of the package is removed, itself or with a folder that the script removes
# whole.
removed="$(sed -n 's/^EDEL=//p' "$root/opt/penwise/uninstaller/Resources/$script")"
while IFS= read -r path; do
  path="/${path#./}"
  covered=no
  while IFS= read -r entry; do
    case "$path" in "$entry" | "$entry"/*) covered=yes; break ;; esac
  done <<<"$removed"
  [ "$covered" = yes ] || fail "the uninstall script leaves $path"
done < <(cd "$root" && find . \( -type f -o -type l \))

# The polkit action is well-formed XML, asks once per session for an active user
# (auth_admin_keep), and is the one pkexec finds for the helper the uninstaller starts.
policy="$root/usr/share/polkit-1/actions/org.penwise.uninstaller.policy"
xmllint --noout "$policy" || fail "the polkit action is not well-formed XML"
[ "$(xmllint --xpath 'string(//action/defaults/allow_active)' "$policy")" = auth_admin_keep ] \
  || fail "the polkit action does not keep an active user's answer"
exec_path="$(xmllint --xpath \
  'string(//action/annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")"
[ "$exec_path" = /opt/penwise/uninstaller/bin/penwise-uninstaller-helper ] \
  || fail "the polkit action names $exec_path, not the helper"
[ -x "$root$exec_path" ] || fail "the polkit action's program $exec_path is not in the package"

# The udev rule, parsed: every item a known key, a valid operator for it and a quoted value;
# both devices tagged for the user at the seat, the unit by the identifiers the driver uses.
python3 - "$root/usr/lib/udev/rules.d/70-penwise.rules" "$source/platform/wire.h" <<'PY' \
  || fail "the udev rule"
import re, sys
rules, wire = open(sys.argv[1]).read(), open(sys.argv[2]).read()
vendor = "%04x" % int(re.search(r"kVendorId = 0x([0-9a-fA-F]+)", wire).group(1), 16)
product = "%04x" % int(re.search(r"kProductId = 0x([0-9a-fA-F]+)", wire).group(1), 16)
match_keys = {"SUBSYSTEM", "KERNEL", "ACTION", "ATTRS", "SUBSYSTEMS", "ENV"}
assign_keys = {"TAG", "OPTIONS", "MODE", "GROUP"}
item = re.compile(r'^([A-Z]+)(\{[A-Za-z_]+\})?(==|!=|\+=|-=|:=|=)"([^"]*)"$')
lines = [l.strip() for l in rules.splitlines() if l.strip() and not l.strip().startswith("#")]
assert len(lines) == 2, "two rules, not %d" % len(lines)
parsed = []
for line in lines:
    items = {}
    for part in [p.strip() for p in line.split(",")]:
        m = item.match(part)
        assert m, "not a udev item: %r in %r" % (part, line)
        key, attr, op, value = m.groups()
        if key in match_keys:
            assert op in ("==", "!="), "%s takes == or !=, not %s" % (key, op)
        elif key in assign_keys:
            assert op in ("=", "+=", "-=", ":="), "%s is assigned, not matched" % key
        else:
            raise AssertionError("unknown key %s" % key)
        items[key + (attr or "")] = (op, value)
    assert items.get("TAG") == ("+=", "uaccess"), "not tagged for the seat: %r" % line
    parsed.append(items)
unit = [i for i in parsed if i.get("SUBSYSTEM") == ("==", "hidraw")]
assert unit and unit[0].get("ATTRS{idVendor}") == ("==", vendor), "vendor %s" % vendor
assert unit[0].get("ATTRS{idProduct}") == ("==", product), "product %s" % product
assert any(i.get("KERNEL") == ("==", "uinput") for i in parsed), "no rule for uinput"
PY

for entry in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
  exec_path="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
  [ -x "$root$exec_path" ] || fail "$(basename "$entry") starts $exec_path, which is not in the package"
done

# Man pages that man reads without a warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  name="$(basename "$page" .1.gz)"
  LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q "$name" || fail "$(basename "$page") does not name $name"
done

# The maintainer scripts are POSIX shell, executable, and register and unregister the login item.
for script_name in postinst prerm postrm; do
  [ -x "$dir/control/$script_name" ] || fail "$script_name is missing or not executable"
  sh -n "$dir/control/$script_name" || fail "$script_name is not valid shell"
done
grep -q "porter\" a \|porter a " "$dir/control/postinst" || fail "postinst does not register the login item"
grep -q "porter\" d \|porter d " "$dir/control/prerm" || fail "prerm does not unregister the login item"

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$dir/lintian.txt" 2>&1 || true
  if grep -q "^E:" "$dir/lintian.txt"; then
    cat "$dir/lintian.txt" >&2
    fail "lintian reports errors"
  fi
fi
echo "package $(basename "$deb"): layout, polkit action, udev rule, desktop entries, man pages, maintainer scripts and lintian checked"
