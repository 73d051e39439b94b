# scripts/local-bucket on real gateways: its faults and the data it keeps
# through them. Not under the sanitizers (nothing of ours is compiled here).
if(NOT TAVILUND_SANITIZE)
  find_program(TAVILUND_LB_PYTHON3 python3)
  find_program(TAVILUND_UNSHARE unshare)
  if(TAVILUND_LB_PYTHON3)
    set(lb_dir ${CMAKE_CURRENT_LIST_DIR})
    add_test(NAME local_bucket_faults COMMAND ${TAVILUND_LB_PYTHON3} ${lb_dir}/gateway_faults_test.py)
    set_tests_properties(local_bucket_faults PROPERTIES TIMEOUT 1200 COST 300)
    # What `make run` starts, with a stand-in for the application.
    add_test(NAME local_bucket_run_app COMMAND ${TAVILUND_LB_PYTHON3} ${lb_dir}/run_app_test.py)
    set_tests_properties(local_bucket_run_app PROPERTIES TIMEOUT 900)
    # Its own small file systems, in a mount namespace of its own (as root, or
    # through a user namespace otherwise).
    if(TAVILUND_UNSHARE)
      execute_process(COMMAND ${TAVILUND_UNSHARE} -m --propagation private true
                      RESULT_VARIABLE lb_unshare_root OUTPUT_QUIET ERROR_QUIET)
      if(lb_unshare_root EQUAL 0)
        set(lb_unshare ${TAVILUND_UNSHARE} -m --propagation private)
      else()
        set(lb_unshare ${TAVILUND_UNSHARE} -rm --propagation private)
      endif()
      add_test(NAME local_bucket_disk_faults
               COMMAND ${lb_unshare} -- ${TAVILUND_LB_PYTHON3} ${lb_dir}/disk_faults_test.py)
      set_tests_properties(local_bucket_disk_faults PROPERTIES TIMEOUT 1200 COST 300 SKIP_RETURN_CODE 77)
    else()
      message(WARNING "unshare is missing: the local bucket's disk faults are not tested")
    endif()
  else()
    message(WARNING "python3 is missing: the local bucket's faults are not tested")
  endif()
endif()
