// The environment that every child program of the console inherits, and the
// console's log level, both taken from the CCB once at start-up.
#pragma once

// Sets log_level from the CCB key "LogLevel" of client_section (default 0),
// then puts into the environment, in this order (each variable moved to the
// end of the environment, so children see this order): PATH (the current
// value, when set, then ":/mount:/mount/bin:/mount/sbin:/mount/usr/bin:
// /mount/usr/zq/bin"), LD_LIBRARY_PATH (the current value or "/lib", then
// ":/mount/lib"), BKUPSTDERR=/dev/tty4, ZQDIR=/mount/usr/zq,
// BKUPBIN=/mount/usr/zq/bin, IMAGE_BOPTS and IMAGE_ROPTS from the CCB keys
// "DrumixOpts" and "UndrumixOpts" (at most 127 characters; only when set and
// not empty), ZQ_BINDIR=/mount/usr/zq/bin, NOTASKTABLE=YES,
// "MBR_SCRIPT=/mount/usr/zq/bin/glp_script %s" (the "%s" is part of the
// value) and "PS1=ZoraDevav> ".
void export_child_env(void);
