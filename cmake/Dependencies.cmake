# Every outside library the project builds against, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# libsquish's pkg-config file names an include path that does not exist, so
# the library is found directly.
find_library(SQUISH_LIB squish REQUIRED)
find_path(SQUISH_INCLUDE squish.h REQUIRED)
add_library(Squish::Squish UNKNOWN IMPORTED)
set_target_properties(Squish::Squish PROPERTIES IMPORTED_LOCATION ${SQUISH_LIB}
    INTERFACE_INCLUDE_DIRECTORIES ${SQUISH_INCLUDE})
find_package(PNG REQUIRED)

find_library(CIVETWEB_LIB civetweb)
find_path(CIVETWEB_INCLUDE civetweb.h)
if(CIVETWEB_LIB AND CIVETWEB_INCLUDE)
    add_library(qv_civetweb INTERFACE)
    target_link_libraries(qv_civetweb INTERFACE ${CIVETWEB_LIB})
    target_include_directories(qv_civetweb INTERFACE ${CIVETWEB_INCLUDE})
endif()

# V8 from Debian's libnode, unpacked into .deps/ by ./setup. The machine's own
# Node.js headers under /usr/include/node belong to another V8 and must never
# be on the include path.
set(QV_V8_ROOT ${CMAKE_SOURCE_DIR}/.deps/root/usr)
file(GLOB QV_V8_LIB ${QV_V8_ROOT}/lib/x86_64-linux-gnu/libnode.so.*)
if(QV_V8_LIB AND EXISTS ${QV_V8_ROOT}/include/node/v8.h)
    list(GET QV_V8_LIB 0 QV_V8_LIB)
    add_library(qv_v8 SHARED IMPORTED)
    set_target_properties(qv_v8 PROPERTIES
        IMPORTED_LOCATION ${QV_V8_LIB}
        INTERFACE_INCLUDE_DIRECTORIES ${QV_V8_ROOT}/include/node)
else()
    message(FATAL_ERROR "V8 not found under .deps/: run ./setup")
endif()

if(QV_TESTS)
    find_package(GTest REQUIRED)
endif()
if(QV_BENCH)
    find_package(benchmark REQUIRED)
endif()
