# The web UI's tests: its lint (ESLint: the layers' import boundaries among
# its rules), logic in Node (Vitest), pages in Debian's headless
# Chromium against the built dist/ (scripts/build-ui, run by `make build`).
# The sanitizer build runs no second copy of them.
if(NOT TAVILUND_SANITIZE)
  find_program(TAVILUND_NPM npm)
  if(TAVILUND_NPM)
    add_test(NAME ui_lint COMMAND ${TAVILUND_NPM} --prefix ${PROJECT_SOURCE_DIR}/ui run lint)
    add_test(NAME ui_unit COMMAND ${TAVILUND_NPM} --prefix ${PROJECT_SOURCE_DIR}/ui run test:unit)
    add_test(NAME ui_pages COMMAND ${TAVILUND_NPM} --prefix ${PROJECT_SOURCE_DIR}/ui run test:pages)
    set_tests_properties(ui_lint ui_unit PROPERTIES TIMEOUT 900)
    # The page tests share one Chromium and run their files side by side
    # (ui/vitest.pages.config.ts): still the longest test of all, so it starts
    # first (ctest starts the costliest first).
    set_tests_properties(ui_pages PROPERTIES TIMEOUT 3600 COST 1000)
  else()
    message(WARNING "npm not found: the web UI tests are not registered")
  endif()
endif()
