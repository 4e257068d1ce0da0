"""Prints where the module goes below an installation prefix, relative to
it, for the Python that runs this: the directory that Python searches for
that prefix. Debian's python3 searches lib/python3/dist-packages below /usr
(its own packages) and lib/python3.X/dist-packages below /usr/local; other
Pythons their site-packages below their own prefix."""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
base = prefix
if prefix == "/usr" and "deb_system" in schemes:
    scheme = "deb_system"
elif prefix == "/usr/local" and "posix_local" in schemes:
    # The scheme adds the "local" itself.
    scheme, base = "posix_local", "/usr"
else:
    scheme = "posix_prefix"
where = {"base": base, "platbase": base, "installed_base": base, "installed_platbase": base}
print(os.path.relpath(sysconfig.get_path("platlib", scheme, vars=where), prefix))
