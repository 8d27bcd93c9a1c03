# The heads-up display's tests, included from CMakeLists.txt.
velto_add_test(stores_hud_controller_tests
  SOURCES hud_controller_test.cpp
  LIBS velto_hud
  LABELS hud)

# Renderings are compared against committed images: fonts come only from
# DejaVu and the bundled files, through a fontconfig of their own.
set(hud_fonts ${CMAKE_CURRENT_BINARY_DIR}/hud-fonts)
file(MAKE_DIRECTORY ${hud_fonts})
foreach(face DejaVuSans DejaVuSans-Bold DejaVuSansMono DejaVuSerif)
  if(EXISTS /usr/share/fonts/truetype/dejavu/${face}.ttf)
    file(CREATE_LINK /usr/share/fonts/truetype/dejavu/${face}.ttf ${hud_fonts}/${face}.ttf SYMBOLIC)
  endif()
endforeach()
set(hud_fonts_conf ${CMAKE_CURRENT_BINARY_DIR}/hud-fonts.conf)
file(WRITE ${hud_fonts_conf} "<?xml version=\"1.0\"?>
<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">
<fontconfig>
  <dir>${hud_fonts}</dir>
  <cachedir>${CMAKE_CURRENT_BINARY_DIR}/hud-fontconfig-cache</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
")

velto_add_test(stores_hud_view_tests
  SOURCES hud_view_test.cpp hud_test_app.h
  LIBS velto_hud
  LABELS hud ENV QT_QPA_PLATFORM=offscreen)
target_compile_definitions(stores_hud_view_tests PRIVATE
  VELTO_TEST_FONTCONFIG="${hud_fonts_conf}"
  VELTO_HUD_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/hud_reference")

# The real window under a virtual X server of its own.
if(VELTO_BUILD_TESTS)
  add_executable(stores_hud_x11_tests hud_x11_test.cpp hud_test_app.h)
  target_link_libraries(stores_hud_x11_tests PRIVATE velto_hud Qt6::Test GTest::gtest_main)
  target_compile_definitions(stores_hud_x11_tests PRIVATE VELTO_TEST_FONTCONFIG="${hud_fonts_conf}")
  add_test(NAME stores_hud_x11_tests
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:stores_hud_x11_tests>)
  set_tests_properties(stores_hud_x11_tests PROPERTIES
    LABELS hud ENVIRONMENT QT_QPA_PLATFORM=xcb TIMEOUT 120)
endif()
