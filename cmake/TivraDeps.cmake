# Every outside library, found once and exposed as an imported target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
if(TIVRA_BUILD_WINDOW)
  pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
  if(NOT GTK3_FOUND OR NOT WEBKITGTK_FOUND)
    message(WARNING "GTK 3 / WebKitGTK 4.1 not found: building without the window")
    set(TIVRA_BUILD_WINDOW OFF)
  else()
    # GTK's flags export every symbol of the program for GModule lookups
    # (GtkBuilder's signal names), which the window never makes: the export
    # table only costs size and start-up time.
    foreach(pkg PkgConfig::GTK3 PkgConfig::WEBKITGTK)
      get_target_property(options ${pkg} INTERFACE_LINK_OPTIONS)
      if(options)
        list(REMOVE_ITEM options "-Wl,--export-dynamic")
        set_target_properties(${pkg} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
      endif()
    endforeach()
  endif()
endif()
if(TIVRA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TIVRA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Asio and Boost.Beast are built in separate-compilation mode: their
# non-template code (the reactor, the scheduler, error categories, the HTTP
# parser, the TLS layer) is compiled once in tivra_boost_net rather than in
# every file that includes them. The mode must hold for every file of a
# program, so it is set for the whole build; anything that uses either
# library links tivra_boost_net.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
add_library(tivra_boost_net STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_net/asio_beast.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/boost_net/asio_ssl.cpp)
target_link_libraries(tivra_boost_net PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# A program started often and briefly (the hook) can link the libraries it
# keeps from static archives: nothing to load or relocate at each start. It
# asks with set_property(TARGET <program> PROPERTY TIVRA_STATIC_DEPS ON).
# The choice is made for each linking program, so the desktop (and every
# other program) keeps the shared libraries. tivra_unit links these wrappers
# in place of the targets they wrap.
#
# tivra_static_choice(<wrapped target> <archive or target> [more link items...])
function(tivra_static_choice wrapped archive)
  string(MAKE_C_IDENTIFIER "${wrapped}" id)
  set(static "$<BOOL:$<TARGET_PROPERTY:TIVRA_STATIC_DEPS>>")
  add_library(tivra_dep_${id} INTERFACE)
  target_include_directories(tivra_dep_${id} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${wrapped},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(tivra_dep_${id} INTERFACE $<TARGET_PROPERTY:${wrapped},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(tivra_dep_${id} INTERFACE
    $<TARGET_PROPERTY:${wrapped},INTERFACE_COMPILE_DEFINITIONS>)
  set(items "$<$<NOT:${static}>:${wrapped}>")
  foreach(item IN ITEMS ${archive} ${ARGN})
    list(APPEND items "$<${static}:${item}>")
  endforeach()
  target_link_libraries(tivra_dep_${id} INTERFACE ${items})
  set_property(GLOBAL APPEND PROPERTY TIVRA_STATIC_CHOICES ${wrapped})
endfunction()

find_library(TIVRA_SQLITE3_ARCHIVE NAMES libsqlite3.a)
find_library(TIVRA_SODIUM_ARCHIVE NAMES libsodium.a)
find_library(TIVRA_PCRE2_ARCHIVE NAMES libpcre2-8.a)
find_library(TIVRA_ICUUC_ARCHIVE NAMES libicuuc.a)
find_library(TIVRA_ICUDATA_ARCHIVE NAMES libicudata.a)
find_library(TIVRA_ZLIB_ARCHIVE NAMES libz.a)
find_library(TIVRA_BOOST_URL_ARCHIVE NAMES libboost_url.a)
if(TIVRA_SQLITE3_ARCHIVE)
  set(zlib_item ZLIB::ZLIB)
  if(TIVRA_ZLIB_ARCHIVE)
    set(zlib_item ${TIVRA_ZLIB_ARCHIVE})
  endif()
  tivra_static_choice(SQLite::SQLite3 ${TIVRA_SQLITE3_ARCHIVE} ${zlib_item} m ${CMAKE_DL_LIBS} Threads::Threads)
endif()
if(TIVRA_BOOST_URL_ARCHIVE)
  tivra_static_choice(Boost::url ${TIVRA_BOOST_URL_ARCHIVE})
endif()
if(TIVRA_SODIUM_ARCHIVE)
  tivra_static_choice(PkgConfig::SODIUM ${TIVRA_SODIUM_ARCHIVE} Threads::Threads)
endif()
if(TIVRA_PCRE2_ARCHIVE)
  tivra_static_choice(PkgConfig::PCRE2 ${TIVRA_PCRE2_ARCHIVE})
endif()
if(TIVRA_ICUUC_ARCHIVE AND TIVRA_ICUDATA_ARCHIVE)
  # Both from archives: the data is one large read-only blob, mapped only
  # as it is touched. (Static code against the shared data would copy all
  # of it into the program at every start.)
  tivra_static_choice(ICU::uc ${TIVRA_ICUUC_ARCHIVE} ${TIVRA_ICUDATA_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads m)
endif()
# Debian ships fmt's headers but no archive: compile its few instantiations.
find_library(TIVRA_FMT_ARCHIVE NAMES libfmt.a)
if(TIVRA_FMT_ARCHIVE)
  tivra_static_choice(fmt::fmt ${TIVRA_FMT_ARCHIVE})
else()
  add_library(tivra_fmt_archive STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fmt_archive/format.cpp)
  target_include_directories(tivra_fmt_archive SYSTEM PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
  tivra_static_choice(fmt::fmt tivra_fmt_archive)
endif()

# Link items of a unit, with the wrappers above in place of what they wrap.
function(tivra_static_choices_for out_var)
  get_property(choices GLOBAL PROPERTY TIVRA_STATIC_CHOICES)
  set(result)
  foreach(item IN LISTS ARGN)
    if(item IN_LIST choices)
      string(MAKE_C_IDENTIFIER "${item}" id)
      list(APPEND result tivra_dep_${id})
    else()
      list(APPEND result ${item})
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
