# Markup panels: the markup engine (parser, element tree, layout, painting), the panel
# control CMarkupStatic, the Help-link handler and the program's stored markup texts.
set(MW_MARKUP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MarkupBrush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupHelpLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupPanels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupStatic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MarkupTexts.cpp)
set(MW_MARKUP_LINKS Qt6::Widgets mw_platform mw_resources_gui)
