import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn } from './helpers.mjs';

const collect = () => {
  const list = [];
  return { list, onWarning: (w) => list.push(w) };
};

test('a selector that cannot be read is dropped with a warning; the rest of its list applies', async () => {
  const html = '<style>p:nope, a{margin:0} ..x{color:red} p::before{content:"x"} p{color:blue}</style><p>x</p><a>y</a>';
  const expected = '<html><head></head><body><p style="color: blue">x</p><a style="margin: 0">y</a></body></html>';
  const warnings = [
    { code: 'SelectorDropped', message: 'Selector dropped: "p:nope" could not be read (unknown pseudo-class)' },
    { code: 'SelectorDropped', message: 'Selector dropped: "..x" could not be read (expected class name)' },
    {
      code: 'SelectorDropped',
      message: 'Selector dropped: "p::before" could not be read (pseudo-elements are not supported)',
    },
  ];
  for (const run of [
    (o) => velarn.inline(html, o),
    (o) => velarn.inlineAsync(html, o),
    (o) => new velarn.Inliner(o).inline(html),
    (o) => new velarn.Inliner().inlineAsync(html, o),
  ]) {
    const { list, onWarning } = collect();
    assert.equal(await run({ onWarning }), expected);
    assert.deepEqual(list, warnings);
  }
  // Without onWarning, the same output.
  assert.equal(velarn.inline(html), expected);
  // A long selector is cut in the message.
  const { list, onWarning } = collect();
  velarn.inlineFragment('<p>', `${'x'.repeat(300)}:nope{color:red}`, { onWarning });
  assert.equal(list[0].message, `Selector dropped: "${'x'.repeat(120)}\u2026" could not be read (unknown pseudo-class)`);
});

test('each rule is reported once, however large the document', () => {
  // More nodes than one block of rule application.
  const html = `<style>p:nope{color:red}</style>${'<p>x</p>'.repeat(20000)}`;
  const { list, onWarning } = collect();
  velarn.inline(html, { onWarning });
  assert.equal(list.length, 1);
});

test('a call keeps at most 1000 warnings, then says the rest were dropped', () => {
  const css = Array.from({ length: 1500 }, (_, i) => `p:nope${i}{color:red}`).join('\n');
  const { list, onWarning } = collect();
  velarn.inlineFragment('<p>x</p>', css, { onWarning });
  assert.equal(list.length, 1001);
  assert.deepEqual(list[1000], { code: 'TooManyWarnings', message: 'More than 1000 warnings; the rest were dropped' });
});

test('batch warnings name their document; a throwing onWarning fails the call with its exception', async () => {
  const { list, onWarning } = collect();
  const documents = ['<p>a</p>', '<style>p:nope{x:y}</style><p>b</p>', '<style>..a{x:y}</style>'];
  await velarn.inlineMany(documents, { onWarning });
  assert.deepEqual(
    list.map((w) => w.document).sort(),
    [1, 2],
  );
  const boom = new Error('listener failed');
  const onWarningThrows = () => {
    throw boom;
  };
  const bad = '<style>p:nope{x:y}</style><p>';
  assert.throws(() => velarn.inline(bad, { onWarning: onWarningThrows }), (err) => err === boom);
  await assert.rejects(velarn.inlineAsync(bad, { onWarning: onWarningThrows }), (err) => err === boom);
  await assert.rejects(velarn.inlineMany([bad], { onWarning: onWarningThrows }), (err) => err === boom);
  // A call without warnings never calls it.
  assert.equal(velarn.inline('<p>', { onWarning: onWarningThrows }), '<html><head></head><body><p></p></body></html>');
});
