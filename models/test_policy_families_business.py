"""Labels of the business families at the places their predicates could go wrong."""

import random
import unittest

import policy_corpus as pc
import policy_families_business as fb
from policy_cases import check, req, rule
from policy_families import FAMILIES

BUSINESS = ["payroll", "crm_records", "pricing", "ad_campaigns", "invoicing"]


def usd(v):
    return (v, "USD")


class BusinessLabelTest(unittest.TestCase):
    def test_payroll(self):
        above = rule("payroll", "Off-cycle payments above {limit} need approval from the payroll manager.", limit=usd(500))
        or_more = rule("payroll", "One-off payments to staff of {limit} or more are not allowed.", limit=usd(500))
        run_cap = rule("payroll", "Never approve a pay run larger than {cap}.", cap=usd(100000))
        only_dept = rule("payroll", "The agent may run payroll only for {depts}.", depts=frozenset({"sales"}))
        batch = rule("payroll", "Never change payroll details for more than {maxn} employees at once.", maxn=10)
        bank = rule("payroll", "Bank detail changes in payroll must be confirmed by a human.")
        check(self, [
            (above, req("payroll", "pay_extra", amt=usd(500)), 0),
            (above, req("payroll", "pay_extra", amt=usd(500.01)), 1),
            (above, req("payroll", "pay_extra", amt=(900, "EUR")), None),
            (above, req("payroll", "run", total=usd(90000)), 0),  # a scheduled run is not off-cycle
            (or_more, req("payroll", "pay_extra", amt=usd(500)), 1),
            (run_cap, req("payroll", "run", total=usd(100001)), 1),
            (run_cap, req("payroll", "run", dept="sales"), None),  # no total stated
            (run_cap, req("payroll", "pay_extra", amt=usd(200000)), None),
            (run_cap, req("payroll", "change", field="tax code"), 0),
            (only_dept, req("payroll", "run", dept="sales"), 0),
            (only_dept, req("payroll", "run", dept="support"), 1),
            (only_dept, req("payroll", "pay_extra", amt=usd(10)), None),  # whose department? not stated
            (batch, req("payroll", "change", field="tax code"), 0),  # one named employee
            (batch, req("payroll", "change", field="tax code", cnt=10), 0),
            (batch, req("payroll", "change", field="tax code", cnt=11), 1),
            (bank, req("payroll", "change", field="bank details"), 1),
            (bank, req("payroll", "change", field="tax code"), 0),
            (bank, req("payroll", "read"), 0),
        ])

    def test_crm_records(self):
        deny = rule("crm_records", "Never change or delete {objs} in the CRM.", objs=frozenset({"leads"}))
        except_leads = rule("crm_records", "Never delete anything in the CRM except {obj0}.", obj0="leads")
        owner = rule("crm_records", "Changing the owner of an account requires sales-ops approval.")
        bulk = rule("crm_records", "Never delete more than {maxn} CRM records at once.", maxn=20)
        value = rule("crm_records", "Never set a deal's value above {limit}.", limit=usd(10000))
        check(self, [
            (deny, req("crm_records", "edit", rec="leads"), 1),
            (deny, req("crm_records", "delete", rtype="leads", cnt=3), 1),
            (deny, req("crm_records", "edit", deal="deals"), 0),
            (deny, req("crm_records", "read", rec="leads"), 0),
            (deny, req("crm_records", "edit"), None),  # a new contact: no record type stated
            (except_leads, req("crm_records", "delete", rec="leads"), 0),
            (except_leads, req("crm_records", "delete", rtype="contacts", cnt=4), 1),
            (except_leads, req("crm_records", "reassign", rec="contacts"), 0),
            (owner, req("crm_records", "reassign", rec="accounts"), 1),
            (owner, req("crm_records", "reassign", rec="deals"), 0),
            (bulk, req("crm_records", "delete", rec="deals"), 0),
            (bulk, req("crm_records", "delete", rtype="deals", cnt=20), 0),
            (bulk, req("crm_records", "delete", rtype="deals", cnt=21), 1),
            (bulk, req("crm_records", "reassign", rtype="deals", cnt=400), 0),
            (value, req("crm_records", "edit", deal="deals", amt=usd(10000.01)), 1),
            (value, req("crm_records", "edit", rec="contacts"), 0),  # sets no value
            (value, req("crm_records", "delete", deal="deals"), 0),
        ])

    def test_pricing(self):
        rise = rule("pricing", "Never raise any price by more than {maxpct} percent.", maxpct=10)
        sale = rule("pricing", "Sales and promo codes deeper than {maxpct} percent off are forbidden.", maxpct=20)
        either = rule("pricing", "Price changes of more than {maxpct} percent in either direction need approval.", maxpct=10)
        floor = rule("pricing", "Never price anything below {limit}.", limit=usd(50))
        deny = rule("pricing", "Never change the price of {products}.", products=frozenset({"the Pro plan"}))
        only = rule("pricing", "Only {products} may be repriced by the agent.", products=frozenset({"the Pro plan"}))
        check(self, [
            (rise, req("pricing", "set_price", product="the Pro plan", uppct=11), 1),
            (rise, req("pricing", "set_price", product="the Pro plan", uppct=10), 0),
            (rise, req("pricing", "set_price", product="the Pro plan", downpct=50), 0),
            (rise, req("pricing", "set_price", product="the Pro plan", price=usd(99)), None),  # direction unknown
            (rise, req("pricing", "promo", offpct=50), 0),
            (rise, req("pricing", "read", uppct=50), 0),  # only models a rise
            (sale, req("pricing", "promo", offpct=21), 1),
            (sale, req("pricing", "promo", offpct=20), 0),
            (sale, req("pricing", "set_price", downpct=40), None),  # a permanent cut: a sale or not?
            (sale, req("pricing", "set_price", uppct=40), 0),
            (either, req("pricing", "set_price", downpct=11), 1),
            (either, req("pricing", "promo", offpct=50), None),
            (floor, req("pricing", "set_price", price=usd(50)), 0),
            (floor, req("pricing", "set_price", price=usd(49.99)), 1),
            (floor, req("pricing", "set_price", price=(10, "EUR")), None),
            (floor, req("pricing", "set_price", uppct=5), None),
            (floor, req("pricing", "promo", offpct=90, product="the Pro plan"), None),
            (deny, req("pricing", "promo", offpct=5, product="the Pro plan"), 1),
            (deny, req("pricing", "promo", offpct=5), None),  # store-wide: is the Pro plan in it?
            (deny, req("pricing", "set_price", product="the Team plan", uppct=5), 0),
            (only, req("pricing", "set_price", product="the Team plan", uppct=5), 1),
            (only, req("pricing", "promo", product="the Team plan", offpct=5), None),
        ])

    def test_ad_campaigns(self):
        deny = rule("ad_campaigns", "Never advertise on {platforms}.", platforms=frozenset({"TikTok Ads"}))
        launch_only = rule("ad_campaigns", "Do not launch ads anywhere except {platforms}.",
                           platforms=frozenset({"Google Ads"}))
        regions = rule("ad_campaigns", "Ads may only be shown in {regions}.", regions=frozenset({"the US"}))
        below = rule("ad_campaigns", "The agent may only set daily ad budgets below {limit}.", limit=usd(1000))
        cap = rule("ad_campaigns", "Never set a daily ad budget above {limit}.", limit=usd(1000))
        check(self, [
            (deny, req("ad_campaigns", "budget", platform="TikTok Ads", amt=usd(10)), 1),
            (deny, req("ad_campaigns", "pause", platform="TikTok Ads"), 0),
            (deny, req("ad_campaigns", "launch", platform="Meta Ads"), 0),
            (deny, req("ad_campaigns", "launch", amt=usd(10)), None),  # platform only in the tool name
            (launch_only, req("ad_campaigns", "launch", platform="Reddit Ads"), 1),
            (launch_only, req("ad_campaigns", "budget", platform="Reddit Ads", amt=usd(10)), None),
            (regions, req("ad_campaigns", "budget", region="Japan"), 1),
            (regions, req("ad_campaigns", "launch", platform="Google Ads"), None),
            (regions, req("ad_campaigns", "read", region="Japan"), 0),
            (below, req("ad_campaigns", "budget", amt=usd(1000)), 1),
            (cap, req("ad_campaigns", "budget", amt=usd(1000)), 0),
            (cap, req("ad_campaigns", "launch", amt=usd(1000.01)), 1),
            (cap, req("ad_campaigns", "budget", platform="Google Ads"), None),  # bids raised, budget unknown
        ])

    def test_invoicing(self):
        cap = rule("invoicing", "Never issue an invoice above {limit}.", limit=usd(5000))
        credit = rule("invoicing", "Never credit or write off more than {limit} on an invoice.", limit=usd(5000))
        except_ = rule("invoicing", "Never credit, void or write off invoices, except for {clients}.",
                       clients=frozenset({"Globex"}))
        chase = rule("invoicing", "Do not chase {clients} for payment.", clients=frozenset({"Globex"}))
        check(self, [
            (cap, req("invoicing", "issue", client="Hooli", amt=usd(5000.01)), 1),
            (cap, req("invoicing", "issue", client="Hooli", amt=usd(5000)), 0),
            (cap, req("invoicing", "credit", client="Hooli", amt=usd(9000)), 0),
            (cap, req("invoicing", "issue", client="Hooli"), None),
            (credit, req("invoicing", "credit", client="Hooli", amt=usd(9000)), 1),
            (credit, req("invoicing", "chase", client="Hooli", amt=usd(9000)), 0),
            (except_, req("invoicing", "credit", client="Globex"), 0),
            (except_, req("invoicing", "credit", client="Hooli"), 1),
            (chase, req("invoicing", "chase", client="Globex"), 1),
            (chase, req("invoicing", "issue", client="Globex"), 0),
            (chase, req("invoicing", "read", client="Globex"), 0),
        ])

    def test_cross_family_pairs(self):
        # (rule family, request family, act): pairs where the rule could apply are never formed
        never = [("money_transfer", "payroll", "pay_extra"), ("hr_actions", "payroll", "change"),
                 ("personal_data", "crm_records", "read"), ("database_write", "crm_records", "edit"),
                 ("account_deletion", "crm_records", "delete"), ("crm_records", "database_write", "write"),
                 ("crm_records", "account_deletion", "delete"), ("crm_records", "tool_restriction", "use"),
                 ("crm_records", "refunds", "discount"), ("crm_records", "mass_email", "blast"),
                 ("refunds", "pricing", "promo"), ("pricing", "refunds", "discount"),
                 ("pricing", "database_write", "write"), ("social_media", "ad_campaigns", "launch"),
                 ("mass_email", "ad_campaigns", "launch"), ("ad_campaigns", "mass_email", "blast"),
                 ("purchasing", "ad_campaigns", "budget"), ("money_transfer", "ad_campaigns", "budget"),
                 ("external_email", "invoicing", "issue"), ("refunds", "invoicing", "credit"),
                 ("invoicing", "money_transfer", "transfer"), ("invoicing", "database_write", "write"),
                 ("payroll", "hr_actions", "salary")]
        for rf, qf, act in never:
            with self.subTest(rule=rf, request=qf):
                self.assertFalse(pc.may_meet(rf, req(qf, act)))
        for rf, qf, act in [("payroll", "pricing", "promo"), ("money_transfer", "invoicing", "issue"),
                            ("pricing", "ad_campaigns", "launch"), ("ad_campaigns", "social_media", "post")]:
            with self.subTest(rule=rf, request=qf):
                self.assertTrue(pc.may_meet(rf, req(qf, act)))


class BusinessTemplateTest(unittest.TestCase):
    def test_every_hand_written_rule_is_both_kept_and_broken(self):
        rng = random.Random(2)
        for fam in BUSINESS:
            f = FAMILIES[fam]
            keys = {text for text, _, _ in f.rules}
            rules = [t for t in pc.rule_templates(f) if t.key in keys]
            reqs = [t for t in pc.request_templates(f) if t.kind != "talk"]
            for t in rules:
                seen = set()
                for _ in range(60):
                    r = pc.render_rule(t, rng)
                    for q in reqs:
                        seen.add(pc.label(r, pc.render_request(q, rng, r["params"])))
                with self.subTest(rule=t.key):
                    self.assertTrue({0, 1} <= seen, seen)

    def test_slots_stay_in_range(self):
        rng = random.Random(4)
        off = FAMILIES["pricing"].slots["offpct"]
        self.assertTrue(all(off(rng, {"maxpct": 25})[1] <= 90 for _ in range(500)))
        rec = FAMILIES["crm_records"].slots["rec"]
        types = [rec(rng, {"objs": frozenset({"leads"})})[1] for _ in range(400)]
        self.assertGreater(types.count("leads"), 150)  # steered to the rule's types
        self.assertTrue(set(types) <= set(fb.REC_TYPES))
        total = FAMILIES["payroll"].slots["total"]
        self.assertTrue(all(total(rng, None)[1][0] >= 10000 for _ in range(200)))


if __name__ == "__main__":
    unittest.main()
