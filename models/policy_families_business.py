"""Policy families of business areas; see policy_families for what a family holds."""
