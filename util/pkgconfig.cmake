# Run by cmake --install: writes the pkg-config file utilkel.pc into the
# installed library folder. Its paths are taken from that folder
# (${pcfiledir}), so that a staged tree or a sysroot works wherever it lies;
# they are derived here, once the install prefix is known (cmake --install
# --prefix changes it), and hold for an absolute library or header folder
# too (-DCMAKE_INSTALL_LIBDIR=/opt/kel/lib). Takes template, version, libdir
# and includedir.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir libdir includedir)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${prefix}/${${dir}}")
  endif()
endforeach()
set(pkgconfig_dir "${libdir}/pkgconfig")
foreach(dir prefix libdir includedir)
  file(RELATIVE_PATH to_${dir} "${pkgconfig_dir}" "${${dir}}")
  string(REGEX REPLACE "/$" "" to_${dir} "${to_${dir}}")
endforeach()
set(pc "$ENV{DESTDIR}${pkgconfig_dir}/utilkel.pc")
message(STATUS "Installing: ${pc}")
configure_file("${template}" "${pc}" @ONLY)
