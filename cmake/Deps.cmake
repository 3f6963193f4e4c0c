# Imported targets over the prefix that scripts/deps.sh fills: Debian 13 static archives and the
# SQLite sources. Only static archives are linked; glibc and its friends stay dynamic.
set(QORN_DEPS_ROOT "${QORN_DEPS_PREFIX}/root/usr")
set(QORN_DEPS_LIB "${QORN_DEPS_ROOT}/lib/x86_64-linux-gnu")
set(QORN_DEPS_INC "${QORN_DEPS_ROOT}/include")
if(NOT EXISTS "${QORN_DEPS_LIB}/libtcl9.0.a")
  message(FATAL_ERROR "dependency prefix missing: run scripts/deps.sh (looked in ${QORN_DEPS_PREFIX})")
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(QORN_BENCH)
  find_package(benchmark REQUIRED)
endif()

# qorn_import(<target> <archive path relative to the prefix's lib dir> [INCLUDES dirs...] [LINK libs...])
function(qorn_import target archive)
  cmake_parse_arguments(A "" "" "INCLUDES;LINK" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${QORN_DEPS_LIB}/${archive}")
  if(A_INCLUDES)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${A_INCLUDES}")
  endif()
  if(A_LINK)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${A_LINK}")
  endif()
endfunction()

# Forwarders for the few glibc 2.38 names that Debian 13 archives call.
add_library(qorn_glibc_compat STATIC "${CMAKE_CURRENT_LIST_DIR}/compat/isoc23.c")

qorn_import(dep::zlib libz.a INCLUDES "${QORN_DEPS_INC}")
qorn_import(dep::tommath libtommath.a INCLUDES "${QORN_DEPS_INC}")
qorn_import(dep::tcl libtcl9.0.a INCLUDES "${QORN_DEPS_INC}/tcl9.0"
            LINK "dep::tommath;dep::zlib;m;${CMAKE_DL_LIBS};Threads::Threads")
qorn_import(dep::tclstub libtclstub9.0.a INCLUDES "${QORN_DEPS_INC}/tcl9.0")
qorn_import(dep::tk libtk9.0.a INCLUDES "${QORN_DEPS_INC}/tcl9.0" LINK "dep::tcl")
qorn_import(dep::tkstub libtkstub9.0.a INCLUDES "${QORN_DEPS_INC}/tcl9.0")

# QuickJS: Debian ships the engine as a static archive only (no -dev package). Its archive also
# carries the engine's own std/os modules, which nothing here calls: the binding has its own.
qorn_import(dep::quickjs quickjs/libquickjs.a INCLUDES "${QORN_DEPS_INC}/quickjs"
            LINK "qorn_glibc_compat;m;${CMAKE_DL_LIBS};Threads::Threads")

# mbedTLS 3.6 (TLS 1.2 and 1.3, PSA Crypto, pthread threading): three archives, linked in this
# order.
qorn_import(dep::mbedcrypto libmbedcrypto.a INCLUDES "${QORN_DEPS_INC}" LINK "Threads::Threads")
qorn_import(dep::mbedx509 libmbedx509.a INCLUDES "${QORN_DEPS_INC}" LINK "dep::mbedcrypto")
qorn_import(dep::mbedtls libmbedtls.a INCLUDES "${QORN_DEPS_INC}" LINK "dep::mbedx509")

# NanoVG: the vector-graphics kit's core. Its GL back end is a header the GPU layer compiles
# itself, once per GL flavour, over the binder's GL forwarders.
qorn_import(dep::nanovg libnanovg.a INCLUDES "${QORN_DEPS_INC}" LINK "m")

# expat: the SVG loader's XML tokeniser.
qorn_import(dep::expat libexpat.a INCLUDES "${QORN_DEPS_INC}")

# FreeType 2 (the imaging library's fonts) with the decoders it calls: PNG glyph images, Brotli
# (WOFF2), bzip2 and zlib. qrcodegen (C): the QR-code encoder.
qorn_import(dep::png libpng16.a INCLUDES "${QORN_DEPS_INC}" LINK "dep::zlib;m")
qorn_import(dep::brotlicommon libbrotlicommon.a INCLUDES "${QORN_DEPS_INC}")
qorn_import(dep::brotlidec libbrotlidec.a INCLUDES "${QORN_DEPS_INC}" LINK "dep::brotlicommon")
qorn_import(dep::bz2 libbz2.a INCLUDES "${QORN_DEPS_INC}")
qorn_import(dep::freetype libfreetype.a INCLUDES "${QORN_DEPS_INC}/freetype2"
            LINK "dep::png;dep::brotlidec;dep::bz2;dep::zlib")
qorn_import(dep::qrcodegen libqrcodegen.a INCLUDES "${QORN_DEPS_INC}")

# The imaging library's ten built-in font files (scripts/deps.sh, step 5).
set(QORN_FONTS_DIR "${QORN_DEPS_PREFIX}/fonts")
if(NOT EXISTS "${QORN_FONTS_DIR}/.stamp")
  message(FATAL_ERROR "built-in fonts missing: run scripts/deps.sh (looked in ${QORN_FONTS_DIR})")
endif()

# libwebp with libsharpyuv (the WebP codec); libpng above serves the PNG codec too.
qorn_import(dep::sharpyuv libsharpyuv.a INCLUDES "${QORN_DEPS_INC}" LINK "m;Threads::Threads")
qorn_import(dep::webp libwebp.a INCLUDES "${QORN_DEPS_INC}" LINK "dep::sharpyuv;m;Threads::Threads")

# jansson: the neural-network library's JSON loader (Debian 13's archive calls glibc 2.38's
# strtol names).
qorn_import(dep::jansson libjansson.a INCLUDES "${QORN_DEPS_INC}" LINK "qorn_glibc_compat")

# Patch levels of what is linked, for the core archive's directory names.
file(STRINGS "${QORN_DEPS_INC}/tcl9.0/tcl.h" _tcl_pl REGEX "define[ \t]+TCL_PATCH_LEVEL")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" QORN_TCL_PATCH_LEVEL "${_tcl_pl}")
file(STRINGS "${QORN_DEPS_INC}/tcl9.0/tk.h" _tk_pl REGEX "define[ \t]+TK_PATCH_LEVEL")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" QORN_TK_PATCH_LEVEL "${_tk_pl}")
set(QORN_TCL_LIBRARY_DIR "${QORN_DEPS_ROOT}/lib/tcl9.0")
set(QORN_TK_LIBRARY_DIR "${QORN_DEPS_ROOT}/lib/tk9.0")

# SQLite with its Tcl binding: one translation unit (tclsqlite3.c includes sqlite3.c), slow to
# compile, so it is its own target and is only rebuilt when the sources change.
set(QORN_SQLITE_DIR "${QORN_DEPS_PREFIX}/src/sqlite")
file(STRINGS "${QORN_SQLITE_DIR}/sqlite3.h" _sqlite_v REGEX "define[ \t]+SQLITE_VERSION[ \t]")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" QORN_SQLITE_VERSION "${_sqlite_v}")
add_library(dep_sqlite3 STATIC "${QORN_SQLITE_DIR}/tea/generic/tclsqlite3.c")
target_include_directories(dep_sqlite3 PRIVATE "${QORN_SQLITE_DIR}" "${QORN_DEPS_INC}/tcl9.0")
target_compile_definitions(dep_sqlite3 PRIVATE USE_TCL_STUBS SQLITE_ENABLE_FTS3 SQLITE_ENABLE_FTS4
  SQLITE_ENABLE_FTS3_PARENTHESIS SQLITE_THREADSAFE=1 SQLITE_DQS=0 PACKAGE_VERSION="${QORN_SQLITE_VERSION}")
target_compile_options(dep_sqlite3 PRIVATE -w -O2)
set_target_properties(dep_sqlite3 PROPERTIES UNITY_BUILD OFF)
target_link_libraries(dep_sqlite3 INTERFACE m ${CMAKE_DL_LIBS} Threads::Threads)

# libjpeg (Debian 12's libjpeg62-turbo-dev, 8-bit samples): the system's static archive, linked like
# the prefix's archives.
find_path(QORN_JPEG_INCLUDE jpeglib.h REQUIRED)
find_library(QORN_JPEG_ARCHIVE NAMES libjpeg.a REQUIRED)
add_library(dep::jpeg STATIC IMPORTED GLOBAL)
set_target_properties(dep::jpeg PROPERTIES IMPORTED_LOCATION "${QORN_JPEG_ARCHIVE}"
                      INTERFACE_INCLUDE_DIRECTORIES "${QORN_JPEG_INCLUDE}")
