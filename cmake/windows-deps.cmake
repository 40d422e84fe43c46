# Dependencies of the Windows cross build. Debian ships no MinGW builds of
# them, but fmt (in header-only mode), CLI11, nlohmann-json and toml++ are
# header-only and GoogleTest comes as source. The header-only ones come from
# a build-local include folder that links only their own directories, so the
# cross compiler never sees the rest of the host's /usr/include.

# localtime_r and the other POSIX thread-safe C functions the core uses.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(VESK_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only packages live")
set(VESK_CROSS_INCLUDE ${PROJECT_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${VESK_CROSS_INCLUDE})

function(vesk_header_only target dir)
  if(NOT EXISTS ${VESK_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${VESK_HOST_INCLUDE}/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK ${VESK_HOST_INCLUDE}/${dir} ${VESK_CROSS_INCLUDE}/${dir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${VESK_CROSS_INCLUDE})
endfunction()

vesk_header_only(fmt::fmt fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
vesk_header_only(CLI11::CLI11 CLI)
vesk_header_only(nlohmann_json::nlohmann_json nlohmann)
vesk_header_only(tomlplusplus::tomlplusplus toml++)

if(VESK_BUILD_TESTS)
  set(VESK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
  if(NOT EXISTS ${VESK_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${VESK_GOOGLETEST_SOURCE} is missing: run scripts/setup")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${VESK_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest, GTest::gmock, ...
endif()

# SQLite and libpq: built from Debian's source packages by scripts/mingw-deps
# once per machine (cached outside the build tree, keyed by version), then
# linked statically. Configure fails with the script's own message when they
# cannot be built.
function(vesk_mingw_dep package out)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/mingw-deps --print-prefix ${package}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR NOT EXISTS "${prefix}/lib")
    message(FATAL_ERROR "scripts/mingw-deps could not build ${package} for MinGW (see above)")
  endif()
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

vesk_mingw_dep(sqlite3 VESK_MINGW_SQLITE)
add_library(vesk::sqlite3 STATIC IMPORTED GLOBAL)
set_target_properties(vesk::sqlite3 PROPERTIES
  IMPORTED_LOCATION ${VESK_MINGW_SQLITE}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${VESK_MINGW_SQLITE}/include)

vesk_mingw_dep(postgresql-15 VESK_MINGW_POSTGRESQL)
add_library(vesk::pgcommon STATIC IMPORTED GLOBAL)
set_target_properties(vesk::pgcommon PROPERTIES
  IMPORTED_LOCATION ${VESK_MINGW_POSTGRESQL}/lib/libpgcommon.a)
add_library(vesk::pgport STATIC IMPORTED GLOBAL)
set_target_properties(vesk::pgport PROPERTIES
  IMPORTED_LOCATION ${VESK_MINGW_POSTGRESQL}/lib/libpgport.a)
add_library(vesk::libpq STATIC IMPORTED GLOBAL)
set_target_properties(vesk::libpq PROPERTIES
  IMPORTED_LOCATION ${VESK_MINGW_POSTGRESQL}/lib/libpq.a
  INTERFACE_INCLUDE_DIRECTORIES ${VESK_MINGW_POSTGRESQL}/include
  # libpq's own helpers, then the system libraries it calls.
  INTERFACE_LINK_LIBRARIES "vesk::pgcommon;vesk::pgport;ws2_32;secur32;advapi32;shell32")
