# Tests of the markup engine, CMarkupStatic, the stored markup texts and the shell service
# behind the Help link. Real widgets under the offscreen platform (the mw_test_gui main).
mw_test(mw_markup_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MarkupParserTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupLayoutTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupStaticTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupShellTest.cpp
  LINKS mw_controls mw_test_gui
  LABELS gui)
