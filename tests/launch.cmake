# The launcher suite starts the recorder helper for real.
if(TARGET launch_test AND TARGET recorder)
  add_dependencies(launch_test recorder)
endif()
