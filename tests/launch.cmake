# The launcher suite starts the recorder helper for real, and the wrapper with a program that
# wants a terminal; the wrapper suite starts those two.
if(TARGET launch_test AND TARGET recorder)
  add_dependencies(launch_test recorder quillrun-wrap tty_probe)
endif()
if(TARGET wrap_test)
  add_dependencies(wrap_test quillrun-wrap tty_probe)
endif()
