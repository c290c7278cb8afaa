# Precompiled headers. Much of the build's time went into parsing the same
# heavy headers (the standard library, GoogleTest, Qt) again in every unit,
# and the sanitizers make each unit dearer. Each target gets one precompiled
# header, made once for it, of what nearly all of its units include anyway:
# a header that only some units need stays out, since every unit would pay
# for instantiating what it declares. A unit's own #include lines stay as
# they are, so every file still builds on its own.
#
#   morvane_precompile_headers(<target> [QT] [TESTS])
#
# QT adds the basic widget headers (only for targets that link Qt Widgets),
# TESTS GoogleTest.

set(MORVANE_PCH_STANDARD
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional> <set> <sstream>
  <string> <string_view> <unordered_map> <utility> <vector> <nlohmann/json_fwd.hpp>)

set(MORVANE_PCH_QT <QApplication> <QLabel> <QObject> <QPushButton> <QString> <QWidget>)

function(morvane_precompile_headers target)
  cmake_parse_arguments(PCH "QT;TESTS" "" "" ${ARGN})
  set(headers ${MORVANE_PCH_STANDARD})
  if(PCH_TESTS)
    list(APPEND headers <mutex> <stop_token> <variant> <gtest/gtest.h>)
  endif()
  if(PCH_QT)
    list(APPEND headers ${MORVANE_PCH_QT})
    if(PCH_TESTS)
      list(APPEND headers <QTest>)
    endif()
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# A precompiled header that the compiler cannot use is silently parsed as
# text again; say so instead, so that a lost speed-up shows in the build log.
add_compile_options(-Winvalid-pch)
