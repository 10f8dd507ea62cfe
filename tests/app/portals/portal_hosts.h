// The portals on test domains.
#pragma once

#include "uyap/uyap.h"

namespace zelvo::testing {

inline uyap::UyapHosts test_portal_hosts() {
  uyap::UyapHosts hosts = uyap::default_uyap_hosts();
  hosts.uyap_domain = "uyap.test";
  hosts.edevlet_domain = "edevlet.test";
  hosts.content_host = "www.uyap.test";
  hosts.citizen_host = "vatandas.uyap.test";
  hosts.mediator_host = "arabulucu.uyap.test";
  hosts.expert_host = "bilirkisi.uyap.test";
  return hosts;
}

}  // namespace zelvo::testing
