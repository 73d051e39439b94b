# The shell's GoogleTest binary needs a Brotli encoder to build its tables.
if(TARGET shell_tests)
  target_link_libraries(shell_tests PRIVATE PkgConfig::BROTLIENC)
  # Where the desktop is built, the delivery scripts also run in its script
  # engine.
  if(TAVILUND_DESKTOP)
    target_sources(shell_tests PRIVATE
                   ${CMAKE_CURRENT_LIST_DIR}/in_engine/delivery_scripts_in_engine.cpp)
    target_link_libraries(shell_tests PRIVATE PkgConfig::WEBKIT)
  endif()
endif()

# End-to-end: the test build of the application driven by WebKitWebDriver on a
# virtual display and a private session bus. Not under the sanitizers (the web
# process is not built with them, and WebKit's own leaks would drown the run).
if(NOT TAVILUND_SANITIZE AND TARGET tavilund-automation)
  find_program(TAVILUND_WEBDRIVER WebKitWebDriver)
  find_program(TAVILUND_XVFB_RUN xvfb-run)
  find_program(TAVILUND_DBUS_RUN_SESSION dbus-run-session)
  find_program(TAVILUND_PYTHON3 python3)
  if(TAVILUND_WEBDRIVER AND TAVILUND_XVFB_RUN AND TAVILUND_DBUS_RUN_SESSION AND TAVILUND_PYTHON3)
    # One end-to-end run: tests/shell/e2e/SCRIPT on its own display and bus;
    # an optional third argument is the screen's size (default 1600x1000).
    function(tavilund_add_e2e name script)
      set(screen 1600x1000)
      if(ARGC GREATER 2)
        set(screen ${ARGV2})
      endif()
      add_test(NAME ${name}
        COMMAND ${TAVILUND_XVFB_RUN} -a -s "-screen 0 ${screen}x24"
                ${TAVILUND_DBUS_RUN_SESSION} --
                ${TAVILUND_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${script}
                --app $<TARGET_FILE:tavilund-automation> --driver ${TAVILUND_WEBDRIVER})
      # Each run starts a window, its web process and a bucket: longer than
      # most suites, so started before them.
      set_tests_properties(${name} PROPERTIES TIMEOUT 900 COST 100)
    endfunction()

    tavilund_add_e2e(shell_e2e webdriver_e2e.py)
    # A new member connects through the set-up wizard to a moto bucket.
    tavilund_add_e2e(shell_e2e_setup_wizard setup_wizard_e2e.py)
    # The desktop facilities the page calls: dialogs, links, the write scope, drops.
    tavilund_add_e2e(shell_e2e_facilities facilities_e2e.py)
    # The tray icon taken by a status-notifier watcher of our own on the
    # private bus, its menu clicked as a panel does. The watcher runs on the
    # system's python3, which has GObject introspection (python3-gi).
    execute_process(COMMAND /usr/bin/python3 -c "from gi.repository import Gio"
                    RESULT_VARIABLE TAVILUND_SYSTEM_PYTHON_GI OUTPUT_QUIET ERROR_QUIET)
    if(TAVILUND_SYSTEM_PYTHON_GI EQUAL 0)
      tavilund_add_e2e(shell_e2e_tray tray_e2e.py)
      # Closing without a tray host quits; Ctrl+Q quits.
      tavilund_add_e2e(shell_e2e_close close_e2e.py)
    else()
      message(WARNING "/usr/bin/python3 has no GObject introspection: "
                      "the tray end-to-end test is not registered (run scripts/setup)")
    endif()

    # Screens after connecting, one line each (add new runs below this line).
    # The file browser shows another member's uploads, folder and lock.
    tavilund_add_e2e(shell_e2e_file_browser file_browser_e2e.py)
    # Checkout, check-in, a refused checkout, a broken lock and the history, with two members.
    tavilund_add_e2e(shell_e2e_locks locks_e2e.py)
    # Uploads from the window: the pickers, drops and a cancelled batch.
    tavilund_add_e2e(shell_e2e_uploads uploads_e2e.py)
    # Settings, backup, audit export, invite, tour and disconnect in the window.
    tavilund_add_e2e(shell_e2e_settings settings_e2e.py)
    # Keys, a discard, a checkout's row and a lock broken by a second member.
    tavilund_add_e2e(shell_e2e_window window_e2e.py)
    # Storage that stops answering: refreshes end, the banner shows, an Edit shows it runs.
    tavilund_add_e2e(shell_e2e_stalled_storage stalled_storage_e2e.py)
    set_tests_properties(shell_e2e_stalled_storage PROPERTIES TIMEOUT 1500 COST 500)
    # Answers held past the script engine's idle limit, round after round and
    # across a reload: each reaches its call and the window lives.
    tavilund_add_e2e(shell_e2e_late_answers late_answers_e2e.py)
    set_tests_properties(shell_e2e_late_answers PROPERTIES TIMEOUT 1500 COST 500)
    # An 800x600 screen: the window fits it and the page's bars stay reachable.
    tavilund_add_e2e(shell_e2e_small_screen small_screen_e2e.py 800x600)
    # A newcomer on the local test bucket: "This computer", an upload, a
    # check-in, the gateway restarted and killed, a second member.
    tavilund_add_e2e(shell_e2e_local_bucket local_bucket_e2e.py)
    set_tests_properties(shell_e2e_local_bucket PROPERTIES TIMEOUT 1500 COST 400)
    # A teammate breaks two of the member's locks, one copy edited: both told, with who and why.
    tavilund_add_e2e(shell_e2e_lock_break_told lock_break_told_e2e.py)
    # Storage held: the header says the last sync failed at once, and ages move.
    tavilund_add_e2e(shell_e2e_outage_status outage_status_e2e.py)
    # A folder upload started and cancelled from the keyboard alone.
    tavilund_add_e2e(shell_e2e_keyboard_cancel keyboard_cancel_e2e.py)
    # A check-in while the storage is out: told until closed, edits kept.
    tavilund_add_e2e(shell_e2e_checkin_outage checkin_outage_e2e.py)
  else()
    message(WARNING "WebKitWebDriver, xvfb-run, dbus-run-session or python3 is missing: "
                    "the desktop end-to-end test is not registered (run scripts/setup)")
  endif()
endif()
