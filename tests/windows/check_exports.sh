#!/usr/bin/env bash
# Checks a Windows DLL of the library by objdump, without running it:
#   check_exports.sh OBJDUMP DLL MAP [DEF CLIENT]
# - its export table holds exactly the names of the Linux version script
#   MAP (the 20 calls and the extension), undecorated: no hid_* or other
#   leaked name;
# - it imports only system DLLs (the C++ and thread runtimes are linked in);
# 32-bit, with DEF and CLIENT:
# - DEF declares the same names, each with its argument bytes (@N);
# - each exported function pops its arguments (stdcall: "ret $N");
# - CLIENT, a program compiled with the header's __stdcall declarations and
#   linked against the import library, imports them by their plain names.
set -euo pipefail
objdump=$1 dll=$2 map=$3 def=${4:-} client=${5:-}
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

expected=$(sed -n 's/^ *\(ZR[A-Za-z0-9]*\);$/\1/p' "$map" | sort)
count=$(echo "$expected" | wc -l)
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
if [ "$exports" = "$expected" ]; then
  echo "exports: the $count names of $(basename "$map"), undecorated"
else
  fail "exports differ from $(basename "$map"):"
  diff <(echo "$expected") <(echo "$exports") || true
fi

# Windows' own DLLs only (the C runtime msvcrt is one).
imports=$("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort -u)
for name in $imports; do
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | ws2_32.dll | advapi32.dll | user32.dll) ;;
    *) fail "imports $name, which is not a system DLL" ;;
  esac
done
echo "imports: $(echo $imports)"

if [ -n "$def" ]; then
  declared=$(sed -n 's/^ *\(ZR[A-Za-z0-9]*\)@[0-9]*$/\1/p' "$def" | sort)
  [ "$declared" = "$expected" ] || fail "$(basename "$def") names differ from $(basename "$map")"

  # Each function's returns, from its decorated symbol to the next symbol.
  listing=$("$objdump" -d --no-show-raw-insn "$dll")
  while read -r name bytes; do
    rets=$(echo "$listing" | awk -v sym="<_${name}@${bytes}>:" '
      index($0, sym) { inside = 1; next }
      inside && /^[0-9a-f]+ <.*>:$/ { inside = 0 }
      inside && /\tret/ { print $NF }')
    if [ -z "$rets" ]; then
      fail "$name@$bytes: no return found"
      continue
    fi
    want=ret
    [ "$bytes" -gt 0 ] && want=$(printf '$0x%x' "$bytes")
    for r in $rets; do
      [ "$r" = "$want" ] || fail "$name@$bytes returns with '$r', not '$want'"
    done
  done < <(sed -n 's/^ *\(ZR[A-Za-z0-9]*\)@\([0-9]*\)$/\1 \2/p' "$def")
  echo "stdcall: every export pops its arguments"

  imported=$("$objdump" -p "$client" |
    awk '/DLL Name:/ { inside = ($3 == "ZarnReaderAPI.dll"); next }
         inside && /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print $NF }' | sort)
  if [ "$imported" = "$expected" ]; then
    echo "client: imports the $count names from ZarnReaderAPI.dll by their plain names"
  else
    fail "the client's imports from ZarnReaderAPI.dll differ:"
    diff <(echo "$expected") <(echo "$imported") || true
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all export checks passed"
