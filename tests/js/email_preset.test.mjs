import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { root, velarn } from './helpers.mjs';

const MAIL =
  '<html><head><style>:root{--brand:#1a73e8} .btn{background:#1a73e8;background:linear-gradient(#1a73e8,#0b57d0);' +
  'color:var(--brand)} td{width:300px;background-color:#fff;vertical-align:top} img{width:600px;height:auto} ' +
  '@media (max-width:600px){td{width:100%}} .card{padding:8px; & .title{font-weight:bold}} .btn:hover{color:red}</style></head>' +
  '<body><table><tr><td class="card"><p class="title">Hi</p><a class="btn" href="#">Go</a><img src="a.png"></td>' +
  '</tr></table></body></html>';

test('EMAIL is a frozen set of the options a responsive e-mail needs', () => {
  assert.ok(Object.isFrozen(velarn.EMAIL));
  assert.deepEqual(Object.keys(velarn.EMAIL).sort(), [
    'applyHeightAttributes',
    'applyTableAttributes',
    'applyWidthAttributes',
    'importantMediaRules',
    'keepAtRules',
    'keepFallbacks',
    'keepUninlinable',
    'resolveCssVariables',
  ]);
  for (const [name, value] of Object.entries(velarn.EMAIL)) assert.equal(value, true, name);
  assert.throws(() => {
    'use strict';
    velarn.EMAIL.keepAtRules = false;
  }, TypeError);
});

test('EMAIL spreads into the options of a call, with more options beside it', () => {
  const out = velarn.inline(MAIL, { ...velarn.EMAIL, baseUrl: 'https://example.com/mail/' });
  assert.equal(
    out,
    // The phone-width rule is promoted over the inlined width, the hover rule kept.
    '<html><head><style>@media (max-width:600px){td{width:100% !important}} .btn:hover{color:red;} </style></head>' +
      '<body><table><tbody>' +
      '<tr><td class="card" style="width: 300px;background-color: #fff;vertical-align: top;padding: 8px" ' +
      'width="300" bgcolor="#fff" valign="top"><p class="title" style="font-weight: bold">Hi</p>' +
      '<a class="btn" href="#" style="background: #1a73e8;background: linear-gradient(#1a73e8,#0b57d0);' +
      'color: #1a73e8">Go</a><img src="a.png" style="width: 600px;height: auto" width="600"></td></tr></tbody>' +
      '</table></body></html>'
  );
  assert.notEqual(out, velarn.inline(MAIL));
});

test('--email is the EMAIL preset on the command line', () => {
  const r = spawnSync(process.execPath, [join(root, 'bin', 'velarn.js'), '--email'], {
    input: MAIL,
    cwd: tmpdir(),
    encoding: 'utf8',
  });
  assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr }, {
    status: 0,
    stdout: velarn.inline(MAIL, velarn.EMAIL),
    stderr: '',
  });
});
