# GUI tests of the application; they drive the real window offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

ozr_test(fmMain_test SOURCES fmMain_test.cpp DEPS telvora_app Qt6::Test TIMEOUT 60)
set_tests_properties(fmMain_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
