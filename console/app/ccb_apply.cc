// Applying the client's CCB section to the system: master.ini, /etc/hosts,
// /etc/services, the host and domain names and the kernel's console level.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/hosts_file.h"
#include "console/app/sysops.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"

namespace {

// The data port behind a firewall.
constexpr int kFirewallDataPort = 1745;
// The kernel prints only messages more important than warnings.
constexpr int kKernelConsoleLevel = 3;

// Appends the text to the file (created with mode 0644 when missing).
void AppendToFile(const char* path, const std::string& text) {
  UniqueFd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid() || !WriteAll(fd.get(), text)) console_log_errno(path);
}

// Appends the hosts line of the address and name when both are fit for it.
void AddHostsLine(const std::string& address, const std::string& name, const char* what) {
  if (!IsHostsAddress(address.c_str()) || !IsHostsName(name.c_str())) {
    console_log(0, "ERROR: %s \"%s\" / \"%s\" not written to %s\n", what, address.c_str(), name.c_str(),
                kHostsPath);
    return;
  }
  AppendToFile(kHostsPath, HostsLine(address, name));
}

// Sets a system name through the call; a failure is logged with the call's name.
void SetName(int (*call)(const char*, size_t), const std::string& name, const char* what) {
  if (call(name.c_str(), name.size()) != 0) console_log_errno(what);
}

}  // namespace

std::string ConsoleMasterIni(void) { return ConsoleZqPath("zqinit/master.ini"); }

int do_ccb(void) {
  g_log_tag = "do_ccb";
  const std::string master = ConsoleMasterIni();
  console_log(0, "Reading CCB...\n");

  std::string server = ccb_text("ZqServer");
  if (server.empty()) {
    console_log(0, "ERROR: can't find ZqServer in CCB\n");
  } else {
    if (ini_put_exact("Server Information", "Server1", server.c_str(), master.c_str()) != 0 ||
        ini_put_exact("Database_section", "location", server.c_str(), master.c_str()) != 0)
      console_log_errno(master.c_str());
    std::string server_ip = ccb_text("ZqServerIp");
    if (!server_ip.empty()) AddHostsLine(server_ip, server, "ZqServerIp/ZqServer");
  }

  int port = ccb_int("ZqControlPort");
  if (port != 0) {
    if (ini_put_int("Configuration Options", "control", port, master.c_str()) != 0)
      console_log_errno(master.c_str());
    char line[64];
    snprintf(line, sizeof line, "zqd\t%d/tcp\n", port);
    AppendToFile(kServicesPath, line);
  }

  bool firewall = false;
  ccb_bool("Firewall", &firewall);
  if (firewall && ini_put_int("Configuration Options", "data", kFirewallDataPort, master.c_str()) != 0)
    console_log_errno(master.c_str());

  std::string host = ccb_text("Hostname");
  std::string host_ip = ccb_text("HostIp");
  if (host.empty()) {
    console_log(0, "ERROR: can't find Hostname in CCB\n");
  } else if (!host_ip.empty()) {
    size_t dot = host.find('.');
    if (dot != std::string::npos) {
      std::string domain = host.substr(dot + 1);
      console_log(0, "Setting domainname to %s\n", domain.c_str());
      SetName(g_sysops->set_domain_name, domain, "setdomainname");
    }
    AddHostsLine(host_ip, host, "HostIp/Hostname");
    std::string short_name = host.substr(0, dot);
    console_log(0, "Setting hostname to %s\n", short_name.c_str());
    SetName(g_sysops->set_host_name, short_name, "sethostname");
  }

  if (g_sysops->set_console_log_level(kKernelConsoleLevel) != 0) perror("klogctl");
  console_log(0, "NOTICE: done with CCB, status=%d\n", 0);
  return 0;
}
