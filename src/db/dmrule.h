#pragma once

namespace Quillomar {

// The rule-manager data module: holds nothing and offers nothing; it is kept
// so that start-up creates what it always created.
class TDMRuleMan {
 public:
  TDMRuleMan() = default;
};

}  // namespace Quillomar
