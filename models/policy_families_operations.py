"""Policy families of operations areas; see policy_families for what a family holds."""
