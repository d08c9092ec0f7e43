# cmake --install <build> --prefix <dir>: the programs, and the R code they run
# in the R home beside them (classification/RHome.h), so that an installed
# program finds its classifier, model and kinetics statistics from any working
# directory, without the build or source tree. Component "programs"; the
# object modules for tracking programs are component "track_module".
install(TARGETS state_classifier track_cells render_overlay make_sample_experiment validate_tracks
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
file(GLOB r_code CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.R)
# The validation summaries serve scripts/validate.py in the source tree only.
list(FILTER r_code EXCLUDE REGEX "/validation_[^/]*\\.R$")
install(FILES ${r_code} ${CMAKE_SOURCE_DIR}/src/classifier_model.rds
              ${CMAKE_SOURCE_DIR}/src/class_colours.tsv
        DESTINATION ${SC_R_HOME_INSTALL_DIR}/src COMPONENT programs)
