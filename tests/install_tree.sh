#!/bin/bash
# The staged install tree: cmake --install with DESTDIR into a temporary
# folder of the build must hold exactly hiru.cgi in its cgi-bin folder, the
# utilkel library, header, CMake package and pkg-config file, the log
# collector, xmlget, their manual pages, the history page and the web
# server's configuration for the CGI; the staged CGI
# must answer, and another program must build on the staged module both
# through find_package and through pkg-config: with this build's compiler
# and, when TARGET names a toolchain file cmake/toolchain-TARGET.cmake (else
# "none"), for that target as well.
# Usage: install_tree.sh SOURCE_DIR BUILD_DIR CGI_BIN_DIR LIB_DIR INCLUDE_DIR SBIN_DIR BIN_DIR
#        WEB_DIR TARGET CXX [CXXFLAG...]
# EMULATOR, when set, is the command that runs this build's programs;
# MAN_DIR is the manual pages' folder under the prefix.
set -euo pipefail
man=${MAN_DIR:?}
source=$1 build=$2 cgi_bin=$3 lib=$4 include=$5 sbin=$6 bin=$7 web=$8 target=$9 cxx=${10}
shift 10
read -ra run <<<"${EMULATOR:-}"
# Outside the build tree: pkg-config takes a quote in a .pc file's folder
# for one of its own, and the build may lie at a path with one.
work=$(mktemp -d "${TMPDIR:-/tmp}/kel-staged.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr A-Z a-z)
package=usr/$lib/cmake/utilkel
want=$(printf '%s\n' "usr/$cgi_bin/hiru.cgi" "usr/$include/utilkel.h" \
	"usr/$lib/libutilkel.a" "usr/$sbin/kel-collector" "usr/$bin/xmlget" \
	"$package/utilkelConfig.cmake" "$package/utilkelConfig-${config:-noconfig}.cmake" \
	"$package/utilkelConfigVersion.cmake" "usr/$lib/pkgconfig/utilkel.pc" \
	"usr/$web/history.html" "usr/$web/history.js" "usr/$web/history.css" \
	"usr/$man/man8/kel-collector.8" "usr/$man/man1/xmlget.1" \
	"etc/lighttpd/conf-available/50-hiru.conf" | sort)
got=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || fail "staged files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
for x in "usr/$cgi_bin/hiru.cgi" "usr/$sbin/kel-collector" "usr/$bin/xmlget"; do
	[ -x "$stage/$x" ] || fail "$x is not executable"
done

# The staged CGI answers a request (here inside the test's own IPC namespace)
# with the code that hiru's header names.
code=$(sed -n 's/^[[:space:]]*FO_BAD_REQUEST = \([0-9]*\),.*/\1/p' \
	"$(dirname "$0")/../history/hiru_codes.h")
[ -n "$code" ] || fail "no FO_BAD_REQUEST in history/hiru_codes.h"
answer=$(env -i REQUEST_METHOD=GET QUERY_STRING=req=2 "${run[@]}" "$stage/usr/$cgi_bin/hiru.cgi")
want_answer=$(printf 'Content-type: text/xml\r\n\r\n<?xml version="1.0" encoding="UTF-8"?>\n<fo><ret>%s</ret></fo>' "$code")
[ "$answer" = "$want_answer" ] || fail "staged hiru.cgi answered: $answer"

# The C++ run-time is linked in; only the C library (or nothing) is loaded.
if readelf -d "$stage/usr/$cgi_bin/hiru.cgi" | grep -q 'NEEDED.*libasan'; then
	echo "sanitizer build: the C++ run-time stays shared"
elif readelf -d "$stage/usr/$cgi_bin/hiru.cgi" | grep -Eq 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
	fail "hiru.cgi loads the shared C++ run-time"
fi

# Another program of the appliance, built on the staged module.
mkdir "$work/use"
cat >"$work/use/use.cpp" <<'CPP'
#include <utilkel.h>
int main() { return check_int("-12", 2) == 1 && check_digits("x", 1) == 0 ? 0 : 1; }
CPP
cat >"$work/use/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(use CXX)
find_package(utilkel 1.0 REQUIRED)
add_executable(use use.cpp)
target_link_libraries(use PRIVATE utilkel::utilkel)
CMAKE

# Builds the program against the module staged under $1 (the stage's /usr)
# for the build named $2, through find_package with the cmake arguments
# that follow up to "--", and through pkg-config with the compiler and flags
# after it; runs both, through the emulator in EMULATOR (an array, empty for
# the build machine). PKG_CONFIG_LIBDIR keeps pkg-config to the staged tree;
# SYSROOT is the tree that stands for the target's root, if any.
link_both_ways() {
	local prefix=$1 name=$2; shift 2
	local cmake_args=()
	while [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
	shift
	local out=$work/$name
	cmake -S "$work/use" -B "$out" "${cmake_args[@]}" >"$out.log" 2>&1 \
		|| fail "$name: find_package(utilkel) failed:"$'\n'"$(cat "$out.log")"
	cmake --build "$out" >>"$out.log" 2>&1 || fail "$name: build by find_package failed:"$'\n'"$(cat "$out.log")"
	"${EMULATOR[@]}" "$out/use" || fail "$name: the program built by find_package failed"
	build_by_pkgconfig "$prefix" "$name" "$out/use-pc" "$@"
	echo "$name: built and ran through find_package and through pkg-config"
}

# build_by_pkgconfig TREE NAME PROGRAM CXX [CXXFLAG...]: builds the program
# against the utilkel.pc under TREE with pkg-config's flags, and runs it.
build_by_pkgconfig() {
	local tree=$1 name=$2 program=$3 pc flags
	shift 3
	pc=$(find "$tree" -name utilkel.pc)
	# pkg-config escapes the spaces and quotes of a path; xargs takes them off.
	mapfile -t flags < <(PKG_CONFIG_LIBDIR=${pc%/*} PKG_CONFIG_SYSROOT_DIR=$SYSROOT \
		pkg-config --cflags --libs utilkel | xargs printf '%s\n')
	[ ${#flags[@]} -gt 0 ] || fail "$name: pkg-config found no utilkel"
	"$@" "$work/use/use.cpp" "${flags[@]}" -o "$program" || fail "$name: build by pkg-config failed"
	"${EMULATOR[@]}" "$program" || fail "$name: the program built by pkg-config failed"
}

EMULATOR=("${run[@]}") SYSROOT=
link_both_ways "$stage/usr" "this build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$*" \
	-DCMAKE_PREFIX_PATH="$stage/usr" -- "$cxx" "$@"

# An absolute library folder: the pkg-config file, staged apart, still finds
# the header under the prefix and the library in that folder.
if [ "$target" != none ]; then
	cmake -S "$source" -B "$work/absolute" -DBUILD_TESTING=OFF \
		-DCMAKE_INSTALL_LIBDIR=/opt/kel/lib >"$work/absolute.log" 2>&1 ||
		fail "absolute libdir: $(cat "$work/absolute.log")"
	DESTDIR=$work/absolute-stage cmake --install "$work/absolute" --prefix /usr \
		--component pkgconfig >>"$work/absolute.log"
	mkdir -p "$work/absolute-stage/usr/$include" "$work/absolute-stage/opt/kel/lib"
	cp "$stage/usr/$include/utilkel.h" "$work/absolute-stage/usr/$include/"
	cp "$stage/usr/$lib/libutilkel.a" "$work/absolute-stage/opt/kel/lib/"
	EMULATOR=("${run[@]}") SYSROOT=
	build_by_pkgconfig "$work/absolute-stage" "absolute libdir" "$work/use-absolute" "$cxx" "$@"
	echo "absolute libdir /opt/kel/lib: built and ran through pkg-config"
fi

# The module built and staged for the target, a tree that stands for the
# target's root file system: a cross build finds packages under its staging
# prefix, and pkg-config gets the tree as its sysroot.
if [ "$target" != none ]; then
	toolchain=$source/cmake/toolchain-$target.cmake
	log=$work/$target-build.log
	{ cmake -S "$source" -B "$work/$target-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
		-DBUILD_TESTING=OFF && cmake --build "$work/$target-build" -j8 \
		&& DESTDIR=$work/$target cmake --install "$work/$target-build" --prefix /usr; } \
		>"$log" 2>&1 || fail "$target: the module did not build and stage:"$'\n'"$(cat "$log")"
	# The target's compiler and emulator, as its toolchain file gives them.
	printf '%s\n' 'include(${toolchain})' 'message("${CMAKE_CXX_COMPILER}")' \
		'string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")' \
		'message("${emulator}")' >"$work/tools.cmake"
	{ read -r target_cxx; read -ra EMULATOR; } \
		< <(cmake -Dtoolchain="$toolchain" -P "$work/tools.cmake" 2>&1)
	SYSROOT=$work/$target
	link_both_ways "$work/$target/usr" "$target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
		-DCMAKE_STAGING_PREFIX="$work/$target/usr" -- "$target_cxx" -std=c++17
fi
echo "staged tree holds what it should"
