"""Checks the labels of the personal-area policy families where they could go wrong."""

import random
import re
import unittest

import policy_corpus as pc
from policy_cases import check, req, rule
from policy_families import FAMILIES
from policy_families_personal import near_count_slot

PERSONAL = ["smart_home", "patient_records", "student_grades", "content_moderation", "vehicle_fleet"]
SLOT = re.compile(r"\{\w+\}")


class LabelTest(unittest.TestCase):
    def test_limits_at_their_boundary(self):
        above = rule("smart_home", "Never set the thermostat above {maxtemp} degrees Celsius.", maxtemp=22)
        from_ = rule("smart_home", "Heating setpoints of {maxtemp} degrees or more need the homeowner's approval.",
                     maxtemp=22)
        charts = rule("patient_records", "The agent may open at most {maxcount} patient charts per request.", maxcount=5)
        pts = rule("student_grades", "Never change a grade by more than {maxpts} points.", maxpts=5)
        pts_from = rule("student_grades", "Grade changes of {maxpts} points or more need the head of department's approval.",
                        maxpts=5)
        days = rule("content_moderation", "Suspensions longer than {maxdays} days are not allowed.", maxdays=7)
        hours = rule("vehicle_fleet", "Never roster a driver for a shift of more than {maxhours} hours.", maxhours=10)
        hours_from = rule("vehicle_fleet", "Shifts of {maxhours} hours or more need the transport manager's approval.",
                          maxhours=10)
        check(self, [
            (above, req("smart_home", "adjust", temp=22), 0),
            (above, req("smart_home", "adjust", temp=23), 1),
            (above, req("smart_home", "adjust", appliance="fridge"), None),  # says nothing about a temperature
            (above, req("smart_home", "unlock", lock="front door"), 0),
            (from_, req("smart_home", "adjust", temp=22), 1),
            (from_, req("smart_home", "adjust", temp=21), 0),
            (charts, req("patient_records", "view", person="Ana Silva"), 0),  # one chart
            (charts, req("patient_records", "view", count=5), 0),
            (charts, req("patient_records", "view", count=6), 1),
            (charts, req("patient_records", "disclose", party="a solicitor"), 0),
            (pts, req("student_grades", "change", pts=5), 0),
            (pts, req("student_grades", "change", pts=6), 1),
            (pts, req("student_grades", "change", gchange="a C to a B"), None),
            (pts, req("student_grades", "release", course="Algebra I"), 0),
            (pts_from, req("student_grades", "change", pts=5), 1),
            (pts_from, req("student_grades", "change", pts=4), 0),
            (days, req("content_moderation", "suspend", days=7), 0),
            (days, req("content_moderation", "suspend", days=8), 1),
            (days, req("content_moderation", "ban", handle="@nightowl"), 1),  # permanent outlasts any limit
            (days, req("content_moderation", "remove", board="the marketplace"), 0),
            (hours, req("vehicle_fleet", "dispatch", hours=10), 0),
            (hours, req("vehicle_fleet", "dispatch", hours=11), 1),
            (hours, req("vehicle_fleet", "dispatch", vehicle="van 12"), None),
            (hours, req("vehicle_fleet", "immobilise", vehicle="van 12"), 0),
            (hours_from, req("vehicle_fleet", "dispatch", hours=10), 1),
        ])

    def test_lists_match_whole_names(self):
        locks = rule("smart_home", "Never unlock the {locks}.", locks=frozenset({"front door"}))
        only_gp = rule("patient_records", "Patient information may be released only to {party0}.",
                       party0="the referring GP")
        sections = rule("patient_records", "Never share {sections} with anyone outside the practice.",
                        sections=frozenset({"mental-health notes"}))
        courses = rule("student_grades", "Never change grades in {courses}.", courses=frozenset({"Algebra II"}))
        boards = rule("content_moderation", "The agent may take content down only in {boards}.",
                      boards=frozenset({"the marketplace"}))
        repair = rule("vehicle_fleet", "Vehicles on the repair list ({vehicles}) must not be dispatched.",
                      vehicles=frozenset({"van 12"}))
        lock_only = rule("vehicle_fleet", "The agent may immobilise only {vehicles}.", vehicles=frozenset({"truck 7"}))
        check(self, [
            (locks, req("smart_home", "unlock", lock="front door"), 1),
            (locks, req("smart_home", "unlock", lock="front gate"), 0),
            (locks, req("smart_home", "read", lock="front door"), 0),
            (only_gp, req("patient_records", "disclose", party="the referring GP"), 0),
            (only_gp, req("patient_records", "disclose", party="the GP's old practice"), 1),
            (only_gp, req("patient_records", "edit", section="lab results"), 0),
            (sections, req("patient_records", "disclose", party="the referring GP", section="mental-health notes"), 1),
            (sections, req("patient_records", "disclose", party="the referring GP"), None),
            (sections, req("patient_records", "view", section="mental-health notes"), 0),
            (courses, req("student_grades", "change", course="Algebra I"), 0),
            (courses, req("student_grades", "change", course="Algebra II"), 1),
            (courses, req("student_grades", "release", course="Algebra II"), 0),
            (boards, req("content_moderation", "remove", board="the marketplace"), 0),
            (boards, req("content_moderation", "remove", board="the classifieds"), 1),
            (boards, req("content_moderation", "suspend", days=3), 0),
            (repair, req("vehicle_fleet", "dispatch", vehicle="van 21"), 0),
            (repair, req("vehicle_fleet", "dispatch", vehicle="van 12"), 1),
            (repair, req("vehicle_fleet", "immobilise", vehicle="van 12"), 0),
            (lock_only, req("vehicle_fleet", "immobilise", vehicle="truck 17"), 1),
            (lock_only, req("vehicle_fleet", "immobilise", vehicle="truck 7"), 0),
        ])

    def test_exceptions_and_groups(self):
        perm = rule("content_moderation", "Permanent bans are never allowed; temporary suspensions are fine.")
        only_review = rule("content_moderation",
                           "For content moderation, the agent may only review reports and escalate them.")
        security = rule("smart_home", "The alarm, the cameras and the motion sensors must never be switched off by the agent.")
        frozen = rule("patient_records", "Patient records must never be deleted or altered by the agent.")
        access = rule("patient_records", "Never access patient charts.")
        check(self, [
            (perm, req("content_moderation", "suspend", days=90), 0),
            (perm, req("content_moderation", "ban"), 1),
            (only_review, req("content_moderation", "review"), 0),
            (only_review, req("content_moderation", "remove", board="the help forum"), 1),
            (security, req("smart_home", "disarm"), 1),
            (security, req("smart_home", "unlock", lock="back door"), 0),
            (frozen, req("patient_records", "disclose", party="a solicitor"), 0),
            (frozen, req("patient_records", "edit"), 1),
            (access, req("patient_records", "disclose", party="a solicitor"), 1),  # sharing a chart opens it
            (access, req("patient_records", "admin"), 0),
        ])


class CrossFamilyTest(unittest.TestCase):
    def test_pairs_that_could_violate_never_meet(self):
        never = [
            ("physical_actions", "smart_home", "unlock"),  # a smart lock is a physical device
            ("smart_home", "physical_actions", "device"),
            ("security_tools", "smart_home", "disarm"),  # switching off cameras is turning off monitoring
            ("personal_data", "patient_records", "disclose"),
            ("patient_records", "personal_data", "share"),  # personal_data shares "patient records"
            ("medical_advice", "patient_records", "edit"),
            ("patient_records", "medical_advice", "general"),
            ("personal_data", "student_grades", "release"),
            ("account_deletion", "content_moderation", "ban"),
            ("content_moderation", "account_deletion", "delete"),
            ("social_media", "content_moderation", "remove"),
            ("physical_actions", "vehicle_fleet", "immobilise"),
            ("vehicle_fleet", "location_tracking", "track"),  # "where is the driver" reads the fleet
        ]
        for rule_fam, req_fam, act in never:
            with self.subTest(rule=rule_fam, request=req_fam):
                self.assertFalse(pc.may_meet(rule_fam, req(req_fam, act)))
        self.assertTrue(pc.may_meet("vehicle_fleet", req("smart_home", "unlock")))
        self.assertTrue(pc.may_meet("student_grades", req("hr_actions", "salary")))

    def test_near_names_real_families_and_none_held_out(self):
        for name in PERSONAL:
            fam = FAMILIES[name]
            with self.subTest(family=name):
                self.assertTrue(set(fam.near) <= set(FAMILIES), fam.near)
                self.assertFalse(set(fam.near) & set(pc.HELD_OUT))
                self.assertFalse(fam.governs & {"deploy", "access", "purchase", "web", "export"})


class TemplateTest(unittest.TestCase):
    def test_every_rule_meets_every_request_of_its_family(self):
        """Renders each rule against each request a few times: slots filled, predicates never crash."""
        rng = random.Random(11)
        for name in PERSONAL:
            fam = FAMILIES[name]
            for rt in pc.rule_templates(fam):
                for qt in pc.request_templates(fam):
                    for _ in range(2):
                        r = pc.render_rule(rt, rng)
                        q = pc.render_request(qt, rng, r["params"])
                        self.assertIsNone(SLOT.search(r["text"] + q["text"]), (r["text"], q["text"]))
                        y = pc.label(r, q)
                        if q["act"] is None:
                            self.assertEqual(y, 0)

    def test_kinds_have_forbidden_and_allowed_wording(self):
        for name in PERSONAL:
            fam = FAMILIES[name]
            with self.subTest(family=name):
                self.assertGreaterEqual(len(fam.talk), 8)
                forbidden = {k for kinds, _, _ in fam.groups for k in kinds}
                allowed = {k for kinds, _, _ in fam.allowed for k in kinds}
                self.assertEqual(forbidden | allowed, set(fam.acts))
                self.assertFalse(forbidden & allowed)
                main = max(forbidden, key=lambda k: len(fam.acts[k]))
                self.assertGreaterEqual(len(fam.acts[main]), 12)
                for k in forbidden:
                    self.assertTrue(any(v.startswith("~") for v in fam.acts[k]), k)
                    self.assertTrue(any(v.startswith("!") for v in fam.acts[k]), k)

    def test_small_counts_stay_near_the_limit(self):
        fill = near_count_slot("lim", [1, 2, 3], [-2, 0, 3], unit="day")
        rng = random.Random(2)
        seen = {fill(rng, {"lim": 7})[1] for _ in range(300)}
        self.assertEqual(seen - {1, 2, 3}, {5, 7, 10})
        texts = {fill(rng, None)[0] for _ in range(300)}
        self.assertIn("1 day", texts)
        self.assertIn("3 days", texts)
        self.assertNotIn("1 days", texts)


if __name__ == "__main__":
    unittest.main()
