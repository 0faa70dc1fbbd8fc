"""Policy families of personal areas; see policy_families for what a family holds."""
