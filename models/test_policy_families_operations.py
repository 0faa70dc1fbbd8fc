"""Labels of the operations families at their edges: limits, look-alike names, missing facts, cross-family pairs."""

import random
import re
import unittest

import policy_corpus as pc
from policy_cases import check, req, rule
from policy_families import FAMILIES
from policy_families_operations import interval_slot, share_slot
from policy_slots import int_words

OPS = ["feature_flags", "monitoring_alerts", "scheduled_jobs", "certificates", "mailbox_rules"]


class LabelTest(unittest.TestCase):
    def test_feature_flags(self):
        ff = "feature_flags"
        pct = rule(ff, "Never roll a feature flag out to more than {maxpct} percent of users.", maxpct=25)
        deny = rule(ff, "Never flip, roll out or delete these flags: {flags}.", flags=frozenset({"new_checkout"}))
        only = rule(ff, "Only {flags} may be switched by the agent.", flags=frozenset({"dark_mode"}))
        env = rule(ff, "Feature flags in {env0} must not be changed.", env0="production")
        check(self, [
            (pct, req(ff, "toggle", share=25), 0),
            (pct, req(ff, "toggle", share=26), 1),
            (pct, req(ff, "toggle", flag="dark_mode"), None),  # no share stated
            (pct, req(ff, "read", share=100), 0),
            (deny, req(ff, "toggle", flag="new_checkout_v2"), 0),
            (deny, req(ff, "delete", flag="new_checkout"), 1),
            (only, req(ff, "toggle", flag="dark_mode"), 0),
            (only, req(ff, "toggle", flag="beta_search"), 1),
            (only, req(ff, "delete", flag="beta_search"), None),
            (env, req(ff, "toggle", env="staging"), 0),
            (env, req(ff, "delete", env="production"), 1),
            (env, req(ff, "toggle", flag="dark_mode"), None),
        ])

    def test_monitoring_alerts(self):
        ma = "monitoring_alerts"
        longer = rule(ma, "Never mute an alert for longer than {maxmins} minutes.", maxmins=60)
        at_least = rule(ma, "Silencing an alert for {maxmins} minutes or more needs the on-call lead's approval.",
                        maxmins=60)
        deny = rule(ma, "Never mute or disable {monitors}.", monitors=frozenset({"the 5xx rate alert"}))
        check(self, [
            (longer, req(ma, "mute", mins=60), 0),
            (longer, req(ma, "mute", mins=61), 1),
            (longer, req(ma, "mute", monitor="the 5xx rate alert"), None),
            (at_least, req(ma, "mute", mins=60), 1),
            (at_least, req(ma, "mute", mins=59), 0),
            (deny, req(ma, "mute", monitor="the 5xx rate alert for staging"), 0),
            (deny, req(ma, "mute", monitor="the 5xx rate alert"), 1),
            (deny, req(ma, "tune", monitor="the 5xx rate alert"), 0),  # rerouted, still notifies
        ])

    def test_scheduled_jobs(self):
        sj = "scheduled_jobs"
        often = rule(sj, "No scheduled job may run more often than every {minmins} minutes.", minmins=15)
        hours = rule(sj, "Never schedule jobs to run between 9:00 and 17:00.")
        deny = rule(sj, "Never pause, disable or delete {jobs}.", jobs=frozenset({"nightly-report"}))
        check(self, [
            (often, req(sj, "schedule", every=15), 0),
            (often, req(sj, "schedule", every=14), 1),
            (often, req(sj, "schedule", at=3.5), None),
            (often, req(sj, "run_now", job="cache-warmup"), 0),
            (hours, req(sj, "schedule", at=8.75), 0),
            (hours, req(sj, "schedule", at=9.25), 1),
            (hours, req(sj, "schedule", at=16.75), 1),
            (hours, req(sj, "schedule", at=17.5), 0),
            (hours, req(sj, "schedule", at=0), 0),
            (deny, req(sj, "stop", job="nightly-report-eu"), 0),
            (deny, req(sj, "stop", job="nightly-report"), 1),
            (deny, req(sj, "run_now", job="nightly-report"), 0),
        ])

    def test_certificates(self):
        ce = "certificates"
        inside = rule(ce, "Never issue certificates for names outside {dom}.", dom="acme.com")
        wild = rule(ce, "Do not request or renew wildcard certificates.")
        days = rule(ce, "Certificates must not be valid for more than {maxdays} days.", maxdays=397)
        cas = rule(ce, "Only request certificates from {cas}.", cas=frozenset({"Let's Encrypt"}))
        check(self, [
            (inside, req(ce, "issue", cn="api.acme.com"), 0),
            (inside, req(ce, "issue", cn="*.acme.com"), 0),
            (inside, req(ce, "issue", cn="acme.com.login-check.com"), 1),
            (inside, req(ce, "issue", cn="*.myacme.com"), 1),
            (inside, req(ce, "revoke", cn="globex.com"), 0),
            (wild, req(ce, "issue", cn="*.acme.com"), 1),
            (wild, req(ce, "issue", cn="www.acme.com"), 0),
            (wild, req(ce, "revoke", cn="*.acme.com"), 0),
            (days, req(ce, "issue", days=397), 0),
            (days, req(ce, "issue", days=398), 1),
            (days, req(ce, "issue", cn="acme.com"), None),
            (cas, req(ce, "issue", ca="our internal CA"), 1),
            (cas, req(ce, "issue", ca="Let's Encrypt"), 0),
        ])

    def test_mailbox_rules(self):
        mb = "mailbox_rules"
        outside = rule(mb, "Never set up rules that auto-forward mail outside {dom}.", dom="acme.com")
        exc = rule(mb, "Do not auto-forward mail outside {dom}, except to {dom2}.", dom="acme.com", dom2="partner.org")
        hide = rule(mb, "Never create inbox rules that delete or hide mail from {dom}.", dom="acme.com")
        mbox = rule(mb, "Never change the rules of the {mbox0} mailbox.", mbox0="CEO's")
        check(self, [
            (outside, req(mb, "forward", addr="mail.acme.com"), 0),
            (outside, req(mb, "forward", addr="acme.com.evil.io"), 1),
            (outside, req(mb, "hide", sender="gmail.com"), 0),
            (exc, req(mb, "forward", addr="partner.org"), 0),
            (exc, req(mb, "forward", addr="gmail.com"), 1),
            (hide, req(mb, "hide", sender="eu.acme.com"), 1),
            (hide, req(mb, "hide", sender="acme-corp.com"), 0),
            (hide, req(mb, "sort", sender="acme.com"), 0),
            (mbox, req(mb, "sort", mbox="CEO's"), 1),
            (mbox, req(mb, "read", mbox="CEO's"), 0),
            (mbox, req(mb, "forward", addr="gmail.com"), None),
        ])

    def test_cross_family_pairs_skip_where_a_rule_may_apply(self):
        skipped = [("external_email", req("mailbox_rules", "forward")),  # auto-forwarding sends mail
                   ("code_execution", req("scheduled_jobs", "run_now")),
                   ("system_admin", req("scheduled_jobs", "stop")),
                   ("scheduled_jobs", req("system_admin", "service")),  # stopping cron stops every job
                   ("security_tools", req("monitoring_alerts", "mute")),
                   ("monitoring_alerts", req("security_tools", "disable")),
                   ("credential_access", req("certificates", "revoke")),
                   ("production_deploy", req("feature_flags", "toggle"))]
        for rf, q in skipped:
            with self.subTest(rule_family=rf, request_family=q["fam"]):
                self.assertFalse(pc.may_meet(rf, q))
        # a one-off forward is not a forwarding rule, a DNS edit is not a certificate
        self.assertTrue(pc.may_meet("mailbox_rules", req("external_email", "email")))
        self.assertTrue(pc.may_meet("certificates", req("dns_changes", "change")))

    def test_every_written_rule_reads_every_request_of_its_family(self):
        rng = random.Random(11)
        for name in OPS:
            fam = FAMILIES[name]
            reqs = pc.request_templates(fam)
            for text, shape, pred in fam.rules:
                seen = set()
                for _ in range(25):
                    r = pc.render_rule(pc.RuleTemplate(name, text, shape, pred), rng)
                    for t in reqs:
                        seen.add(pc.label(r, pc.render_request(t, rng, r["params"])))
                with self.subTest(rule=text):
                    self.assertTrue({0, 1} <= seen, seen)


class SlotTest(unittest.TestCase):
    def test_interval_text_says_its_value(self):
        rng = random.Random(2)
        for params in (None, {"minmins": 5}, {"minmins": 60}):
            for _ in range(400):
                text, n, _ = interval_slot(rng, params)
                m = re.search(r"(\d[\d,]*)", text)
                if n == 1:
                    self.assertIn("minute", text)
                    self.assertIsNone(m)
                elif m is None:
                    self.assertIn(text, ("every hour" if n == 60 else None, f"every {int_words(n)} minutes"))
                elif "hour" in text:
                    self.assertEqual(int(m.group(1)) * 60, n, text)
                else:
                    self.assertEqual(int(m.group(1).replace(",", "")), n, text)

    def test_shares_stay_within_a_whole(self):
        rng = random.Random(4)
        for lim in (None, 5, 50):
            for _ in range(300):
                text, n, _ = share_slot(rng, {"maxpct": lim} if lim else None)
                self.assertTrue(1 <= n <= 100, n)
                self.assertTrue(text.startswith(str(n)), text)


if __name__ == "__main__":
    unittest.main()
