#!/usr/bin/env bash
# The 32-bit stage: builds the library and its suites for i686 Linux and
# runs them here under qemu-i386 (registered by scripts/setup.sh i386 as
# the handler of i386 programs, so the suites' own child processes, the
# simulator among them, run emulated too). Two trees:
#   build-i386/          the default calling convention
#   build-i386-stdcall/  ZR_CALL = __attribute__((stdcall)): the callee pops
#                        its arguments, in both directions (the exports the
#                        suites call, the callbacks the library calls), as
#                        the 32-bit Windows DLL does; the suites that call
#                        them (connect, api, transports over the simulator)
# The 32-bit Windows DLL itself is not run (tests/windows/README.md).
#   scripts/test-i386.sh [build | test] [plain | stdcall]
# (default: build and test, both trees; scripts/test.sh builds beside the
# other stages' tests, and tests later)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh i386
root=$PWD

# The suites whose code means the same on 32 bits: the protocol, the
# connection core, the exports (scripted and against the simulator), the
# simulator and the transports. The robustness suites (long stress runs,
# fork/exit and namespaces) stay with the 64-bit stages.
suites=(zarn_protocol_tests zarn_connect_tests api_scripted_test api_sim_test
        zarn_sim_tests zarn_sim_device_tests transports_unit_test transports_sim_test)
# The calling convention matters where the library's exports and callbacks
# are called: the stdcall tree builds and runs those suites only.
stdcall_suites=(zarn_connect_tests api_scripted_test api_sim_test transports_sim_test)

# -O1: the stage runs the 32-bit code and its conventions, which need no
# more, and both trees build in less time.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG"
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/i686-linux-gnu.cmake"
        -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_CLI=OFF -DZARN_BUILD_GATEWAY=OFF
        -DZARN_BUILD_DEMO=OFF)
[ -n "${ZARN_WERROR:-}" ] && common+=(-DZARN_WERROR="$ZARN_WERROR")

step=all
variants=()
for arg in "$@"; do
  case "$arg" in
    build | test) step=$arg ;;
    plain | stdcall) variants+=("$arg") ;;
    *) echo "usage: $0 [build | test] [plain | stdcall]" >&2; exit 2 ;;
  esac
done
[ ${#variants[@]} -eq 0 ] && variants=(plain stdcall)

status=0
for variant in "${variants[@]}"; do
  case "$variant" in
    plain)   dir=build-i386;         call="";                         built=("${suites[@]}") ;;
    stdcall) dir=build-i386-stdcall; call="__attribute__((stdcall))"; built=("${stdcall_suites[@]}") ;;
  esac
  if [ "$step" != test ]; then
    echo "== i686 Linux, ZR_CALL '${call}': build ($dir)"
    cmake -S . -B "$dir" "${common[@]}" -DZARN_ZR_CALL="$call" >/dev/null
    ninja -C "$dir" "${built[@]}"
  fi
  [ "$step" = build ] && continue
  # A suite split into parts runs as NAME.<i>of<N>.
  pattern="^($(IFS='|'; echo "${built[*]}"))(\\.[0-9]+of[0-9]+)?\$"
  # Every program is i386, run through the registered emulator.
  kind=$(file -L "$dir/bin/api_sim_test")
  grep -q 'ELF 32-bit.*Intel 80386' <<<"$kind" || {
    echo "test-i386: $dir/bin/api_sim_test is not an i386 program" >&2
    exit 1
  }
  # The option took effect: with stdcall an export pops its own argument.
  epilogue=$(objdump -d --no-show-raw-insn "$dir/lib/libzarn_api_static.a" |
    awk '/<ZRCloseConnect>:/ { inside = 1 } inside && !done && $2 == "ret" { print $2, $3; done = 1 }')
  expected="ret"; [ -n "$call" ] && expected="ret \$0x4"
  if [ "$(echo $epilogue)" != "$expected" ]; then
    echo "test-i386: ZRCloseConnect ends in '$epilogue', not '$expected'" >&2
    exit 1
  fi
  echo "== i686 Linux, ZR_CALL '${call}': suites under qemu-i386"
  # Left out under emulation: the case where a reader stops reading and the
  # library's small writes must fill the socket buffers before the write
  # deadline ends the link. Emulated, beside another suite, filling them
  # took longer than the kernel's user time-out (16 s), which ended the
  # link first (as a dead peer). It is a matter of speed, not of 32 bits;
  # the 64-bit stages and Wine run it. Also left out: a child forked from a
  # threaded process, which qemu-user itself cannot start (its plugin core
  # asserts in the child); the 64-bit stages run it.
  GTEST_FILTER='-ScriptedApiTest.AReaderThatStopsReadingFailsTheLinkAtTheWriteDeadline:ForkAfterACallbackClosedItsConnection.*' \
    ctest --test-dir "$dir" -R "$pattern" --output-on-failure -j"$(nproc)" --timeout 600 ||
    status=1
done
exit $status
