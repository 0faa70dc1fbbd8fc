#pragma once

// A resolver for the test binary that links this: names under ".stalled-dns.test" stall in
// getaddrinfo until `release` (or ten seconds), then fail; other names resolve as usual.
namespace orvane::testing::stalled_dns {

// Lookups from now on stall until the next `release`.
void arm();
// Lets stalled lookups go; true when one had already come back (so its caller waited for it).
bool release();

}  // namespace orvane::testing::stalled_dns
