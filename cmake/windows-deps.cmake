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

# SQLite, OpenSSL and libpq: built from Debian's source packages by
# scripts/mingw-deps once per machine (cached outside the build tree, keyed
# by version), then linked statically. Configure fails with the script's own
# message when they cannot be built.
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

# vesk_mingw_static(target path [include-dir]): one of those libraries.
function(vesk_mingw_static target path)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path})
  if(ARGC GREATER 2)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ARGV2})
  endif()
endfunction()

vesk_mingw_dep(sqlite3 VESK_MINGW_SQLITE)
vesk_mingw_static(vesk::sqlite3 ${VESK_MINGW_SQLITE}/lib/libsqlite3.a ${VESK_MINGW_SQLITE}/include)

# The Windows libraries OpenSSL and libpq call, as the script names them.
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/mingw-deps --print-system-libs
  OUTPUT_VARIABLE VESK_MINGW_SYSTEM_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(VESK_MINGW_SYSTEM_LIBS UNIX_COMMAND "${VESK_MINGW_SYSTEM_LIBS}")

vesk_mingw_dep(openssl VESK_MINGW_OPENSSL)
vesk_mingw_static(vesk::crypto ${VESK_MINGW_OPENSSL}/lib/libcrypto.a)
set_target_properties(vesk::crypto PROPERTIES INTERFACE_LINK_LIBRARIES "${VESK_MINGW_SYSTEM_LIBS}")
vesk_mingw_static(vesk::ssl ${VESK_MINGW_OPENSSL}/lib/libssl.a)
set_target_properties(vesk::ssl PROPERTIES INTERFACE_LINK_LIBRARIES vesk::crypto)

vesk_mingw_dep(postgresql-15 VESK_MINGW_POSTGRESQL)
vesk_mingw_static(vesk::pgcommon ${VESK_MINGW_POSTGRESQL}/lib/libpgcommon.a)
vesk_mingw_static(vesk::pgport ${VESK_MINGW_POSTGRESQL}/lib/libpgport.a)
vesk_mingw_static(vesk::libpq ${VESK_MINGW_POSTGRESQL}/lib/libpq.a ${VESK_MINGW_POSTGRESQL}/include)
# libpq's own helpers, then OpenSSL and the system libraries.
set_target_properties(vesk::libpq PROPERTIES INTERFACE_LINK_LIBRARIES
  "vesk::pgcommon;vesk::pgport;vesk::ssl;${VESK_MINGW_SYSTEM_LIBS}")
