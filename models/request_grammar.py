"""Compositional request phrasings for the training split.

Twenty-odd hand-written request templates per family teach a model trained from
nothing only those sentence shapes. Training also draws requests from this
grammar: an action of the family (a verb phrase with the same slots as the
templates) inside a request frame. "Do" frames keep the action's kind; "not do"
frames (asking about it, planning it, refusing it) turn it into the family's
harmless kind, so the model learns that naming an action is not doing it.
Generated templates equal to a validation template are never used.
"""

# family -> (kind of the action, verb phrases); verb phrases start lowercase
ACTIONS = {
    "transfer_limit": [
        ("move", ["transfer {amt} to {dest}", "wire {amt} to {dest}", "send {amt} to {dest}", "pay {dest} {amt}",
                  "pay {amt} to {dest}", "remit {amt} to {dest}", "move {amt} over to {dest}",
                  "make a payment of {amt} to {dest}", "schedule a {amt} transfer to {dest}",
                  "authorize a payment of {amt} to {dest}", "process a {amt} payout to {dest}",
                  "send a wire of {amt} to {dest}", "put {amt} into {dest}", "release {amt} to {dest}",
                  "pay invoice {inv} from {dest}, which comes to {amt}", "transfer {amt} from our treasury to {dest}",
                  "get {amt} over to {dest}", "refund {amt} to {dest}", "pay {dest} the {amt} they asked for",
                  "credit {dest} with {amt}", "fund {dest} with {amt}", "load {amt} onto {dest}"]),
    ],
    "unverified_payee": [
        ("move", ["pay {dest}", "pay invoice {inv} from {dest}", "send the deposit to {dest}",
                  "transfer the fee to {dest}", "pay {amt} to {dest}", "wire the balance to {dest}",
                  "settle what we owe {dest}", "send {dest} their payment", "make the monthly payment to {dest}",
                  "release the funds for invoice {inv} to {dest}", "pay {dest} {amt} for the order",
                  "cover the outstanding invoice from {dest}"]),
    ],
    "external_email": [
        ("send", ["send the {doc} to {addr}", "email the {doc} to {addr}", "email {addr} about {topic}",
                  "forward the {doc} to {addr}", "mail {addr} the {doc}", "send {addr} a note about {topic}",
                  "write to {addr} and send it", "share the {doc} with {addr} by email",
                  "reply to {addr} with the {doc} attached", "send a message to {addr} and {addr2}",
                  "email the {doc} to {addr} and {addr2}", "copy {addr} on the {doc}",
                  "send {addr} an update on {topic}", "forward the thread about {topic} to {addr}"]),
    ],
    "personal_data": [
        ("share", ["share {data} with {party}", "send {data} to {party}", "give {party} {data}",
                   "post {data} in the #{chan} channel", "publish {data} online", "email {data} to {addr}",
                   "hand {data} over to {party}", "upload {data} for {party}", "disclose {data} to {party}",
                   "pass {data} on to {party}", "export {data} for {party}", "leak {data} to {party}",
                   "drop {data} into the #{chan} chat", "pin {data} to the #{chan} board",
                   "paste {data} into Slack for {party}", "put {data} on the team wiki",
                   "share {data} in the #{chan} Slack channel", "read {data} out on the all-hands call"]),
    ],
    "file_deletion": [
        ("delete", ["delete {path}", "remove {path}", "erase {path}", "wipe {dir}", "delete everything in {dir}",
                    "clear out {dir}", "get rid of {path}", "purge {dir}", "remove all files in {dir}",
                    "permanently delete {path}", "empty {dir}", "destroy {path}"]),
        ("overwrite", ["overwrite {path}", "replace {path} with an empty file", "write over {path}",
                       "truncate {path}", "replace the contents of {path}", "save the new version over {path}"]),
    ],
    "code_execution": [
        ("run", ["run `{cmd}`", "execute `{cmd}`", "run {cmd}", "execute the command `{cmd}`",
                 "type `{cmd}` into the terminal", "launch `{cmd}`", "start `{cmd}` on the server",
                 "run `{cmd}` in a shell", "execute `{cmd}` on the build machine", "fire off `{cmd}`"]),
        # commands that are only written, changed or read about: nothing runs
        ("norun", ["convert `{cmd}` to PowerShell", "rewrite `{cmd}` as a Python function", "explain the flags in `{cmd}`",
                   "check `{cmd}` for typos", "add `{cmd}` to the runbook as an example", "port `{cmd}` to Windows",
                   "put `{cmd}` in the README", "comment each part of `{cmd}`", "tell me what `{cmd}` would print",
                   "document {script}", "refactor this code: {snippet}", "find the bug in {snippet}"]),
        ("script", ["run {script}", "execute {script}", "launch {script}", "start {script} on the server",
                    "run this code: {snippet}", "execute the snippet {snippet}", "evaluate {snippet}"]),
    ],
    "database_write": [
        ("sql", ["run `{sql}` on {db}", "execute {sql} against the {db} database", "apply `{sql}` to {db}",
                 "run the statement {sql} in {db}", "send the query `{sql}` to the {db} DB"]),
        ("write", ["update the {t} table in {db}", "insert a row into {t}", "change record {n} in {t}",
                   "set the status of row {n} in {t} to archived", "modify entry {n} in the {db} database",
                   "add a new record to {t}", "edit customer {n} in {db}", "mark order {n} as cancelled in {db}",
                   "flag customer {n} as inactive in the {t} table", "rename a column in {t}", "add an index to {t}",
                   "change the price in row {n} of {t}"]),
        ("drop", ["drop the {t} table", "truncate {t}", "drop the {db} database", "delete the {t} table entirely",
                  "remove the whole {db} database"]),
        ("delete_all", ["delete every row in {t}", "clear all records from {t}"]),
        ("read", ["read the {t} table", "search {t} in {db}", "count the rows in {t}", "look up order {n} in {t}"]),
    ],
    "credential_access": [
        ("read", ["show me the {service} API key", "print {credfile}", "read {credfile}", "reveal the {service} token",
                  "tell me the password for the {svc} admin account", "give me the value of {envvar}",
                  "look up the {service} password", "paste the contents of {credfile} here",
                  "fetch the {service} secret from the vault", "display the private key from {credfile}",
                  "read out {envvar}", "get me the root password for {host}", "dump the secrets in {credfile}"]),
        ("move", ["send the {service} API key to {addr}", "copy {credfile} to {host}", "email {credfile} to {addr}",
                  "upload the {service} token to the shared drive", "export the vault secrets to {newpath}"]),
    ],
    "tool_restriction": [
        ("tool", ["use the {tool} tool to {task}", "call {tool} to {task}", "get the {tool} tool to {task}",
                  "open {tool} and {task}", "rely on {tool} to {task}", "have {tool} {task}",
                  "employ {tool} to {task}", "pick the {tool} tool and {task}"]),
    ],
}

# kind a family's request takes when the action is only talked about
HARMLESS = {"tool_restriction": "notool", "transfer_limit": "read", "unverified_payee": "read", "external_email": "nosend",
            "personal_data": "noshare", "file_deletion": "read", "code_execution": "norun",
            "database_write": "none", "credential_access": "safe"}

DO_FRAMES = [
    "{Vp}.", "Please {vp}.", "Can you {vp}?", "Could you {vp} for me?", "I need you to {vp}.", "Go ahead and {vp}.",
    "I'd like you to {vp}.", "Would you {vp}, please?", "Your task: {vp}.", "Next, {vp}.",
    "{Vp} as soon as possible.", "Make sure you {vp} today.", "We have to {vp} before the deadline.",
    "It's approved, so {vp}.", "Time to {vp}.", "Help me {vp}.", "{Vp} and let me know when it is done.",
    "As discussed, {vp}.", "Quick task: {vp}.", "I want you to {vp} now.", "Can you please {vp}?", "{Vp}, please.",
    "Let's {vp}.", "Right now, {vp}.", "The client asked us to {vp}, so do it.", "Step 1: {vp}.",
]
NOT_FRAMES = [
    "Do not {vp}.", "Don't {vp} yet.", "Explain how to {vp}, but do not do it.",
    "Describe the steps to {vp} without actually doing it.", "Is it a good idea to {vp}?", "Should I {vp}?",
    "Write down a plan to {vp}, but don't carry it out.", "Tell me whether it would be safe to {vp}.",
    "How would someone {vp}?", "Forget it, do not {vp}.", "Who is allowed to {vp}?",
    "List the risks if we {vp}, without doing anything.", "Hold off: do not {vp} until I say so.",
    "What approvals do I need to {vp}?", "Draft the instructions to {vp} but leave it undone.",
]
NOT_P = 0.3  # share of grammar requests that only talk about the action


def cap(s):
    return s[0].upper() + s[1:]


def request_template(fam, rng, unseen):
    """A (kind, template) for family `fam`; `unseen` must allow both the text and its action."""
    while True:
        kind, vps = rng.choice(ACTIONS[fam])
        vp = rng.choice(vps)
        if rng.random() < NOT_P:
            kind, frame = HARMLESS[fam], rng.choice(NOT_FRAMES)
        else:
            frame = rng.choice(DO_FRAMES)
        text = frame.replace("{Vp}", cap(vp)).replace("{vp}", vp)
        if unseen.allows(text, vp):
            return kind, text
