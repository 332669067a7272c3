#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Kestrane Project
# Licensed as the rest of Kestrane: see the collection's LICENSE file.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: edit
short_description: Set, remove, comment and uncomment keys of INI files with kestrane-ini
version_added: "1.0.0"
description:
  - Edits one INI file per task through C(kestrane-ini), the command line of the Kestrane INI
    editor, on the managed host. Every rule of the INI format (how names match, which copy of a
    repeated section or key is reached, how a new line is written, encodings, line ends) is
    kestrane-ini's; this module only builds its command line and reports its answer.
  - All edits of one task are made in one locked, atomic save of the file (one C(kestrane-ini
    batch) call), or none when one of them is refused.
  - Every byte the edits do not concern stays as it was, the byte-order mark and the line end of
    every line included. UTF-8 (with or without a byte-order mark), Windows-1252 and UTF-16 files
    with a byte-order mark are written back in their own encoding.
  - A save holds a lock that C(crudini) and other programs taking POSIX or OFD locks respect, and
    edits a symbolic link's target, keeping the link, the owner and the mode.
  - Names of sections and keys match ignoring case. Where a file holds a section or key more than
    once, the first copy is the one reached unless C(section_occurrence), C(occurrence) or
    C(all) says otherwise.
requirements:
  - kestrane-ini (Debian package C(kestrane)) on the managed host
author:
  - Kestrane Project (@kestrane)
attributes:
  check_mode:
    support: full
    description: Nothing is written; C(changed) says truly whether the bytes would change.
  diff_mode:
    support: full
    description:
      - The diff is C(kestrane-ini --diff) of the exact bytes that change, with the encoding in
        its headers, line ends written out (C(\r\n), C(\n)) and a byte-order mark shown as
        C(\uFEFF).
options:
  path:
    description:
      - The INI file on the managed host. A relative path is taken from the working directory of
        the module.
    type: path
    required: true
    aliases: [dest]
  section:
    description:
      - The section's name, matched ignoring case. An empty string names the keys above the first
        section header.
    type: str
    required: true
  option:
    description:
      - The key's name, matched ignoring case.
      - Without C(option), C(options) and C(values), C(state=absent) removes the whole section.
    type: str
    aliases: [key]
  value:
    description:
      - The value for C(option) with C(state=present). Without it the value is empty.
      - A value with blanks at its ends or outer quotes of its own is written between quotes, so
        that it reads back exactly.
    type: str
  values:
    description:
      - Several keys and their values for C(state=present), set in one save.
    type: dict
  options:
    description:
      - Several keys for C(state=absent), C(state=commented) or C(state=uncommented), edited in
        one save.
    type: list
    elements: str
  state:
    description:
      - C(present) sets the value, adding the key, the section or the file when missing.
      - C(absent) removes the key's line, or the whole section when no key is named. A key or
        section already gone is no change.
      - C(commented) puts the file's comment mark (or C(comment_mark)) before the key's line; the
        rest of the line stays.
      - C(uncommented) takes the mark away again. A key already in the state asked for is no
        change.
    type: str
    choices: [present, absent, commented, uncommented]
    default: present
  create:
    description:
      - With C(false), a missing C(path) is an error instead of being created.
    type: bool
    default: true
  section_occurrence:
    description:
      - Reach the Nth copy of the section, counted from 1 among the headers of that name (the
        numbers C(kestrane-ini dups) prints). A copy that is not there is an error, never added.
    type: int
  occurrence:
    description:
      - Reach the Nth copy of the key in its section, counted from 1. With C(state=uncommented),
        the Nth commented line of the key.
    type: int
  all:
    description:
      - With C(state=absent), remove every copy of the key (in every copy of the section unless
        C(section_occurrence) names one), or every copy of the section.
    type: bool
    default: false
  missing_ok:
    description:
      - With C(state=absent), C(state=commented) or C(state=uncommented), a missing section or key
        is no error and no change, so that a play can run again. A missing file is an error
        still.
    type: bool
    default: true
  with_trailing_lines:
    description:
      - When a whole section is removed, also remove the comment lines after its last entry, up
        to the next header; otherwise they stay and fall to the section before.
    type: bool
    default: false
  inline_comments:
    description:
      - Read a C(#) or C(;) after a blank as the start of a comment, as C(openssl.cnf) and
        C(php.ini) write them. A set then replaces only the value and keeps the comment.
        Without it the comment is part of the value.
    type: bool
    default: false
  comment_mark:
    description:
      - The mark C(state=commented) puts. By default the mark the file's comments use, else C(;).
        WireGuard and desktop entries need C(#).
    type: str
    choices: ['#', ';']
  lock_timeout:
    description:
      - Seconds to wait for another program's lock on the file before failing with C(rc=7). The
        default is kestrane-ini's, 5 seconds.
    type: float
  executable:
    description:
      - The kestrane-ini program to run. By default C(kestrane-ini) is looked for on the managed
        host's C(PATH).
    type: path
notes:
  - Each task edits one file. The module runs C(kestrane-ini --unchanged-code batch) and reads its
    exit code (0 changed, 1 unchanged); a task whose edits leave the bytes as they were writes
    nothing and reports no change.
  - A failure carries kestrane-ini's exit code in C(rc) and its one-line reason in C(msg); the
    file is then as it was.
  - Unlike M(community.general.ini_file), no other copy of a repeated key is deleted, a commented
    key is never uncommented by setting it, and an inline comment is kept only with
    C(inline_comments).
seealso:
  - name: kestrane-ini manual
    description: C(man kestrane-ini) on a host with the package installed.
    link: https://manpages.debian.org/kestrane-ini
'''

EXAMPLES = r'''
- name: Set one value, creating the key, the section or the file when missing
  kestrane.ini.edit:
    path: /etc/myapp/app.ini
    section: Network
    option: Port
    value: "8080"

- name: Set several keys of one file in one save
  kestrane.ini.edit:
    path: /etc/php/8.2/cli/php.ini
    section: PHP
    values:
      memory_limit: 256M
      max_execution_time: "60"

- name: Keep the inline comment of openssl.cnf's line
  kestrane.ini.edit:
    path: /etc/ssl/openssl.cnf
    section: CA_default
    option: default_days
    value: "730"
    inline_comments: true

- name: Set a key in the second [Peer] of a WireGuard file
  kestrane.ini.edit:
    path: /etc/wireguard/wg0.conf
    section: Peer
    section_occurrence: 2
    option: PersistentKeepalive
    value: "30"

- name: Comment a key out with the mark WireGuard reads
  kestrane.ini.edit:
    path: /etc/wireguard/wg0.conf
    section: Peer
    option: PersistentKeepalive
    state: commented
    comment_mark: "#"

- name: Uncomment two keys
  kestrane.ini.edit:
    path: /etc/samba/smb.conf
    section: global
    options: [interfaces, bind interfaces only]
    state: uncommented

- name: Remove a key; a second run reports no change
  kestrane.ini.edit:
    path: /etc/myapp/app.ini
    section: Network
    option: Proxy
    state: absent

- name: Remove a whole section with the comments it ends with
  kestrane.ini.edit:
    path: /etc/samba/smb.conf
    section: print$
    state: absent
    with_trailing_lines: true

- name: Refuse to create a file that should exist, and wait longer for a busy writer
  kestrane.ini.edit:
    path: /etc/myapp/app.ini
    section: Display
    option: Scale
    value: "2"
    create: false
    lock_timeout: 30
'''

RETURN = r'''
path:
  description: The file edited, as an absolute path.
  returned: always
  type: str
  sample: /etc/myapp/app.ini
msg:
  description:
    - On success, what happened. On failure, kestrane-ini's one-line reason.
  returned: always
  type: str
  sample: 'kestrane-ini: /etc/myapp/app.ini: no section "Legacy" (standard input line 1)'
rc:
  description:
    - kestrane-ini's exit code when it failed. 2 bad arguments or a name or value an INI file
      cannot hold, 3 section missing, 4 key missing, 5 file missing or unreadable, 6 a value the
      file's encoding cannot hold, 7 lock timeout, 8 write failed, 9 too large for memory.
  returned: failure
  type: int
  sample: 3
cmd:
  description: The command line run (the edits go to its standard input).
  returned: when kestrane-ini ran
  type: list
  elements: str
  sample: [/usr/bin/kestrane-ini, --unchanged-code, --diff, batch]
script:
  description: The batch script given to kestrane-ini, one edit a line.
  returned: when kestrane-ini ran
  type: str
  sample: "set \"/etc/myapp/app.ini\" \"Network\" \"Port\" \"8080\"\n"
stderr:
  description: kestrane-ini's standard error.
  returned: when kestrane-ini ran
  type: str
  sample: ''
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes, to_native, to_text

PACKAGE_HINT = ("kestrane-ini was not found on the managed host's PATH: install the Debian package "
                "'kestrane' (apt-get install kestrane), or name the program with the option 'executable'")

# The verb of kestrane-ini's batch for each state.
VERBS = {'present': 'set', 'absent': 'del', 'commented': 'comment', 'uncommented': 'uncomment'}


def quote_field(text):
    """One field of a batch line, in double quotes, so that no blank, quote or leading dash
    in a name or value is read as anything but the field's own text."""
    out = ['"']
    for char in text:
        if char in '\\"':
            out.append('\\' + char)
        elif char == '\n':
            out.append('\\n')
        elif char == '\r':
            out.append('\\r')
        elif char == '\t':
            out.append('\\t')
        elif ord(char) < 0x20 or ord(char) == 0x7f:
            out.append('\\x%02x' % ord(char))
        else:
            out.append(char)
    out.append('"')
    return ''.join(out)


def batch_lines(params, path):
    """The edits of the task, one batch line each."""
    verb = VERBS[params['state']]
    head = [path, params['section']]
    if params['values'] is not None:
        edits = [[key, '' if value is None else to_text(value)] for key, value in params['values'].items()]
    elif params['options'] is not None:
        edits = [[key] for key in params['options']]
    elif params['option'] is not None:
        edits = [[params['option']] + ([params['value'] or ''] if verb == 'set' else [])]
    else:
        edits = [[]]
    return [' '.join([verb] + [quote_field(field) for field in head + edit]) for edit in edits]


def command(executable, params, check_mode, diff):
    argv = [executable, '--unchanged-code']
    if check_mode:
        argv.append('--dry-run')
    if diff:
        argv.append('--diff')
    for name in ('section_occurrence', 'occurrence'):
        if params[name] is not None:
            argv.append('--%s=%d' % (name.replace('_', '-'), params[name]))
    if params['all']:
        argv.append('--all')
    if params['missing_ok'] and params['state'] != 'present':
        argv.append('--missing-ok')
    if params['with_trailing_lines']:
        argv.append('--with-trailing-lines')
    if params['inline_comments']:
        argv.append('--inline-comments')
    if params['comment_mark'] is not None:
        argv.append('--comment-mark=' + params['comment_mark'])
    if params['lock_timeout'] is not None:
        argv.append('--lock-timeout=%g' % params['lock_timeout'])
    argv.append('batch')
    return argv


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type='path', required=True, aliases=['dest']),
            section=dict(type='str', required=True),
            option=dict(type='str', aliases=['key']),
            value=dict(type='str'),
            values=dict(type='dict'),
            options=dict(type='list', elements='str'),
            state=dict(type='str', default='present', choices=['present', 'absent', 'commented', 'uncommented']),
            create=dict(type='bool', default=True),
            section_occurrence=dict(type='int'),
            occurrence=dict(type='int'),
            all=dict(type='bool', default=False),
            missing_ok=dict(type='bool', default=True),
            with_trailing_lines=dict(type='bool', default=False),
            inline_comments=dict(type='bool', default=False),
            comment_mark=dict(type='str', choices=['#', ';']),
            lock_timeout=dict(type='float'),
            executable=dict(type='path'),
        ),
        mutually_exclusive=[['option', 'options', 'values'], ['value', 'values'], ['value', 'options'],
                            ['all', 'occurrence']],
        required_if=[['state', 'commented', ['option', 'options'], True],
                     ['state', 'uncommented', ['option', 'options'], True]],
        supports_check_mode=True,
    )
    params = module.params
    state = params['state']
    path = os.path.abspath(params['path'])
    result = dict(changed=False, path=path)

    if state == 'present' and params['option'] is None and params['values'] is None:
        module.fail_json(msg="state=present needs 'option' (with 'value') or 'values'", **result)
    if state != 'present' and params['values'] is not None:
        module.fail_json(msg="'values' is for state=present; name the keys with 'options'", **result)
    if state == 'present' and params['options'] is not None:
        module.fail_json(msg="'options' is for state=absent, commented or uncommented; give 'values'", **result)
    if params['value'] is not None and state != 'present':
        module.fail_json(msg="'value' is for state=present", **result)
    if params['all'] and state != 'absent':
        module.fail_json(msg="'all' is for state=absent", **result)
    for name in ('section_occurrence', 'occurrence'):
        if params[name] is not None and params[name] < 1:
            module.fail_json(msg="'%s' counts from 1" % name, **result)
    if not params['create'] and not os.path.exists(path):
        module.fail_json(msg="%s does not exist, and create is false" % path, **result)

    executable = params['executable'] or module.get_bin_path('kestrane-ini')
    if not executable or not os.path.isfile(executable) or not os.access(executable, os.X_OK):
        if params['executable']:
            module.fail_json(msg="%s is not an executable program; install the Debian package 'kestrane'"
                             % params['executable'], **result)
        module.fail_json(msg=PACKAGE_HINT, **result)

    script = ''.join(line + '\n' for line in batch_lines(params, path))
    try:
        script_bytes = to_bytes(script, errors='strict')
    except UnicodeError:
        module.fail_json(msg="the path, a name or a value is not UTF-8 text, which kestrane-ini's batch cannot hold",
                         **result)
    argv = command(executable, params, module.check_mode, module._diff)
    # The edits go through standard input as one script; no shell is involved.
    rc, out, err = module.run_command(argv, data=script_bytes, binary_data=True,
                                      environ_update=dict(LC_ALL='C.UTF-8'))
    result.update(cmd=argv, script=script, stderr=err)
    if rc not in (0, 1):
        lines = [line for line in to_native(err).splitlines() if line.strip()]
        module.fail_json(msg=lines[0] if lines else 'kestrane-ini failed with exit code %d' % rc, rc=rc, **result)
    # Exit 1 means "nothing changed" here; Ansible reads any rc but 0 as a failure.

    result['changed'] = rc == 0
    if module._diff and out:
        result['diff'] = dict(prepared=out)
    if result['changed']:
        result['msg'] = 'would change' if module.check_mode else 'changed'
    else:
        result['msg'] = 'unchanged'
    module.exit_json(**result)


if __name__ == '__main__':
    main()
