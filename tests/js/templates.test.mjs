// Templates and partials: code blocks of template languages pass through byte for
// byte wherever they stand (codeBlocks), and fragments that are table rows, cells or
// options keep their markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { velarn, root, assertFails } from './helpers.mjs';

const require = createRequire(import.meta.url);

test('a partial is parsed in the context its first start tag needs', () => {
  const cases = [
    ['<tr><td class="x">a</td></tr>', '<tr><td class="x" style="color: red">a</td></tr>'],
    ['<td class="x">a</td><td>b</td>', '<td class="x" style="color: red">a</td><td>b</td>'],
    ['<th class="x">a</th>', '<th class="x" style="color: red">a</th>'],
    ['<tbody><tr><td class="x">a</td></tr></tbody>', '<tbody><tr><td class="x" style="color: red">a</td></tr></tbody>'],
    ['<thead><tr><th>h</th></tr></thead><tfoot></tfoot>', '<thead><tr><th>h</th></tr></thead><tfoot></tfoot>'],
    ['<caption class="x">c</caption>', '<caption class="x" style="color: red">c</caption>'],
    ['<colgroup><col class="x"></colgroup>', '<colgroup><col class="x" style="color: red"></colgroup>'],
    ['<col class="x"><col>', '<col class="x" style="color: red"><col>'],
    ['<option class="x">o</option><optgroup label="g"><option>p</option></optgroup>',
      '<option class="x" style="color: red">o</option><optgroup label="g"><option>p</option></optgroup>'],
    ['<!-- row --> <TR><td class="x">a</td></TR>', '<!-- row --> <tr><td class="x" style="color: red">a</td></tr>'],
    // Anything else parses as body content, as before.
    ['<p class="x">a</p>', '<p class="x" style="color: red">a</p>'],
    ['<div><tr><td class="x">a</td></tr></div>', '<div>a</div>'],
  ];
  for (const [html, expected] of cases) assert.equal(velarn.inlineFragment(html, '.x{color:red}'), expected, html);
});

test('a partial inlined with its kept style rules in front reads back the same', () => {
  // The kept "<style>" goes first; read again, the output must keep the partial's
  // table or select markup (it picks the context the partial itself picked).
  const css = '.x{color:red} @media (max-width:600px){.x{color:blue}}';
  const cases = [
    '<tr><td class="x">a</td></tr><tr><td>b</td></tr>',
    '<td class="x">a</td><th>b</th>',
    '<tbody><tr><td class="x">a</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot>',
    '<caption class="x">c</caption>',
    '<colgroup><col class="x"></colgroup>',
    '<option class="x">o</option><optgroup label="g"><option>p</option></optgroup>',
    '<p class="x">a</p>',
  ];
  for (const options of [{ keepAtRules: true }, { keepAtRules: true, codeBlocks: ['handlebars'] }]) {
    for (const html of cases) {
      const out = velarn.inlineFragment(html, css, options);
      assert.ok(out.startsWith('<style>@media'), out);
      assert.equal(velarn.inlineFragment(out, '', options), out, html);
    }
  }
  // A col after the style: read in the table context, it gets the column group every
  // col has in a table.
  const col = velarn.inlineFragment('<col class="x">', css, { keepAtRules: true });
  assert.equal(col, '<style>@media (max-width:600px){.x{color:blue}} </style><col class="x" style="color: red">');
  assert.equal(velarn.inlineFragment(col, '', { keepAtRules: true }),
    '<style>@media (max-width:600px){.x{color:blue}} </style><colgroup><col class="x" style="color: red"></colgroup>');
  // Template rows after kept rules.
  const rows = velarn.inlineFragment('{{#each r}}<tr><td class="x">{{n}}</td></tr>{{/each}}', css,
    { keepAtRules: true, codeBlocks: ['handlebars'] });
  assert.equal(rows, '<style>@media (max-width:600px){.x{color:blue}} </style>{{#each r}}<tr><td class="x" style="color: red">{{n}}</td></tr>{{/each}}');
  assert.equal(velarn.inlineFragment(rows, '', { keepAtRules: true, codeBlocks: ['handlebars'] }), rows);
});

// The same shapes in each template language: text, a loop around table rows, a
// conditional around a cell, an attribute value, attributes inside a conditional, a
// style attribute and a loop around list items.
const positions = [
  ["handlebars", "<p class=\"x\">Hi {{name}} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi {{name}} &amp; co</p>"],
  ["handlebars", "<table>{{#each rows}}<tr><td class=\"x\">{{name}}</td></tr>{{/each}}</table>", "<table><tbody>{{#each rows}}<tr><td class=\"x\" style=\"padding: 1px\">{{name}}</td></tr>{{/each}}</tbody></table>"],
  ["handlebars", "<table><tr>{{#if wide}}<td class=\"x\">a</td>{{/if}}<td>b</td></tr></table>", "<table><tbody><tr>{{#if wide}}<td class=\"x\" style=\"padding: 1px\">a</td>{{/if}}<td>b</td></tr></tbody></table>"],
  ["handlebars", "<a href=\"https://x.test/{{name}}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/{{name}}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["handlebars", "<td {{#if wide}}width=\"600\"{{/if}} class=\"x\">a</td>", "<td {{#if wide}}width=\"600\"{{/if}} class=\"x\" style=\"padding: 1px\">a</td>"],
  ["handlebars", "<p style=\"color: {{name}}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: {{name}};margin: 0\" class=\"x\">a</p>"],
  ["handlebars", "<ul>{{#each rows}}<li class=\"x\">{{name}}</li>{{/each}}</ul>", "<ul>{{#each rows}}<li class=\"x\" style=\"padding: 1px\">{{name}}</li>{{/each}}</ul>"],
  ["jinja", "<p class=\"x\">Hi {{ r.name }} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi {{ r.name }} &amp; co</p>"],
  ["jinja", "<table>{% for r in rows %}<tr><td class=\"x\">{{ r.name }}</td></tr>{% endfor %}</table>", "<table><tbody>{% for r in rows %}<tr><td class=\"x\" style=\"padding: 1px\">{{ r.name }}</td></tr>{% endfor %}</tbody></table>"],
  ["jinja", "<table><tr>{% if wide %}<td class=\"x\">a</td>{% endif %}<td>b</td></tr></table>", "<table><tbody><tr>{% if wide %}<td class=\"x\" style=\"padding: 1px\">a</td>{% endif %}<td>b</td></tr></tbody></table>"],
  ["jinja", "<a href=\"https://x.test/{{ r.name }}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/{{ r.name }}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["jinja", "<td {% if wide %}width=\"600\"{% endif %} class=\"x\">a</td>", "<td {% if wide %}width=\"600\"{% endif %} class=\"x\" style=\"padding: 1px\">a</td>"],
  ["jinja", "<p style=\"color: {{ r.name }}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: {{ r.name }};margin: 0\" class=\"x\">a</p>"],
  ["jinja", "<ul>{% for r in rows %}<li class=\"x\">{{ r.name }}</li>{% endfor %}</ul>", "<ul>{% for r in rows %}<li class=\"x\" style=\"padding: 1px\">{{ r.name }}</li>{% endfor %}</ul>"],
  ["ejs", "<p class=\"x\">Hi <%= r.name %> & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi <%= r.name %> &amp; co</p>"],
  ["ejs", "<table><% rows.forEach(function (r) { %><tr><td class=\"x\"><%= r.name %></td></tr><% }) %></table>", "<table><tbody><% rows.forEach(function (r) { %><tr><td class=\"x\" style=\"padding: 1px\"><%= r.name %></td></tr><% }) %></tbody></table>"],
  ["ejs", "<table><tr><% if (wide) { %><td class=\"x\">a</td><% } %><td>b</td></tr></table>", "<table><tbody><tr><% if (wide) { %><td class=\"x\" style=\"padding: 1px\">a</td><% } %><td>b</td></tr></tbody></table>"],
  ["ejs", "<a href=\"https://x.test/<%= r.name %>?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/<%= r.name %>?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["ejs", "<td <% if (wide) { %>width=\"600\"<% } %> class=\"x\">a</td>", "<td <% if (wide) { %>width=\"600\"<% } %> class=\"x\" style=\"padding: 1px\">a</td>"],
  ["ejs", "<p style=\"color: <%= r.name %>; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: <%= r.name %>;margin: 0\" class=\"x\">a</p>"],
  ["ejs", "<ul><% rows.forEach(function (r) { %><li class=\"x\"><%= r.name %></li><% }) %></ul>", "<ul><% rows.forEach(function (r) { %><li class=\"x\" style=\"padding: 1px\"><%= r.name %></li><% }) %></ul>"],
  ["freemarker", "<p class=\"x\">Hi ${r.name} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi ${r.name} &amp; co</p>"],
  ["freemarker", "<table><#list rows as r><tr><td class=\"x\">${r.name}</td></tr></#list></table>", "<table><tbody><#list rows as r><tr><td class=\"x\" style=\"padding: 1px\">${r.name}</td></tr></#list></tbody></table>"],
  ["freemarker", "<table><tr><#if wide><td class=\"x\">a</td></#if><td>b</td></tr></table>", "<table><tbody><tr><#if wide><td class=\"x\" style=\"padding: 1px\">a</td></#if><td>b</td></tr></tbody></table>"],
  ["freemarker", "<a href=\"https://x.test/${r.name}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/${r.name}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["freemarker", "<td <#if wide>width=\"600\"</#if> class=\"x\">a</td>", "<td <#if wide>width=\"600\"</#if> class=\"x\" style=\"padding: 1px\">a</td>"],
  ["freemarker", "<p style=\"color: ${r.name}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: ${r.name};margin: 0\" class=\"x\">a</p>"],
  ["freemarker", "<ul><#list rows as r><li class=\"x\">${r.name}</li></#list></ul>", "<ul><#list rows as r><li class=\"x\" style=\"padding: 1px\">${r.name}</li></#list></ul>"],
];

test('code blocks stay byte-exact in every position, for every preset', () => {
  for (const [preset, html, expected] of positions) {
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: [preset] }), expected, `${preset}: ${html}`);
  }
});

test('without codeBlocks, or with an empty list, a template parses as a browser parses it', () => {
  for (const [, html] of positions) {
    const plain = velarn.inlineFragment(html, '.x{padding:1px}');
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: [] }), plain, html);
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: undefined }), plain, html);
  }
  assert.equal(
    velarn.inlineFragment('<table>{{#each rows}}<tr><td>a</td></tr>{{/each}}</table>', ''),
    '{{#each rows}}{{/each}}<table><tbody><tr><td>a</td></tr></tbody></table>',
  );
});

// Delimiters where HTML puts its own meaning: unterminated, in comments, scripts,
// raw text and RCDATA, in tag and attribute names, nested, between table parts.
const attacks = [
  // A tag that the input ends in while its blocks are skipped is kept as written (the
  // ordinary reading would end it at a quote inside a block).
  ["<a href=\"x <%= \"q\" %> y", "<a href=\"x <%= \"q\" %> y"],
  ["<div {{a}} class=x", "<div {{a}} class=x"],
  ["<p>{{unterminated <b>x</b> &amp; y</p>", "<p>{{unterminated <b>x</b> &amp; y</p>"],
  ["<p><% never closed <i>x</i></p>", "<p>&lt;% never closed <i>x</i></p>"],
  ["<!-- {{x}} --><p>{{y}}</p>", "<!-- {{x}} --><p>{{y}}</p>"],
  ["<!-- {{ \"-->\" }} --><p>z</p>", "<!-- {{ \"-->\" }} --><p>z</p>"],
  ["<script>var a = \"{{x}}\"; if (a < b) {}</script><p>{{y}}</p>", "<script>var a = \"{{x}}\"; if (a < b) {}</script><p>{{y}}</p>"],
  ["<script>var s = \"{{ \"</script>\" }}\";</script><p>after</p>", "<script>var s = \"{{ \"</script>\" }}\";</script><p>after</p>"],
  ["<style>.a{color:red}</style><p>{{ \"</style>\" }}</p>", "<p>{{ \"</style>\" }}</p>"],
  ["<title>{{t}} & <% u %></title>", "<title>{{t}} &amp; <% u %></title>"],
  ["<textarea>{{ a < b }}</textarea>", "<textarea>{{ a < b }}</textarea>"],
  ["<{{tag}} class=\"x\">a</{{tag}}>", "<{{tag}} class=\"x\">a</{{tag}}>"],
  ["<h{{level}} class=\"x\">t</h{{level}}>", "<h{{level}} class=\"x\">t</h{{level}}>"],
  ["<div data-{{key}}=\"v\" class=\"x\">a</div>", "<div data-{{key}}=\"v\" class=\"x\" style=\"color: red\">a</div>"],
  ["<p>{{ a {{ b }} c }}</p>", "<p>{{ a {{ b }} c }}</p>"],
  ["<p>{{{raw}}} {{!-- a }} b --}}</p>", "<p>{{{raw}}} {{!-- a }} b --}}</p>"],
  ["<p title=\"{{t \"q\"}}\" class='{{c}}'>x</p>", "<p title=\"{{t \"q\"}}\" class='{{c}}'>x</p>"],
  ["<a href={{url}} class=x>u</a>", "<a href={{url}} class=x style=\"color: red\">u</a>"],
  ["<img src=\"a.png\" {{attrs}}>", "<img src=\"a.png\" {{attrs}}>"],
  ["<table>{{#each rows}}<td>1</td>{{/each}}</table>", "<table><tbody><tr>{{#each rows}}<td>1</td>{{/each}}</tr></tbody></table>"],
  ["<table><caption>{{c}}</caption><colgroup>{{#each cols}}<col>{{/each}}</colgroup></table>", "<table><caption>{{c}}</caption><colgroup>{{#each cols}}<col>{{/each}}</colgroup></table>"],
  ["<select>{{#each o}}<option>{{o}}</option>{{/each}}</select>", "<select>{{#each o}}<option>{{o}}</option>{{/each}}</select>"],
  ["<table>x{{y}}z<tr><td>1</td></tr></table>", "xz<table>{{y}}<tbody><tr><td>1</td></tr></tbody></table>"],
  // Blocks stay in the table and in their order, also when the element between them
  // is foster-parented.
  ['<table>{{#if a}}<div>d</div>{{/if}}<tr><td>1</td></tr></table>', '<div>d</div><table>{{#if a}}<tbody>{{/if}}<tr><td>1</td></tr></tbody></table>'],
  ['<table>{{#if a}}<tr><td>x</td></tr>{{/if}}{{#if b}}<div>d</div>{{/if}}</table>',
    '<div>d</div><table><tbody>{{#if a}}<tr><td>x</td></tr>{{/if}}{{#if b}}{{/if}}</tbody></table>'],
  ["<svg><text>{{label}}</text></svg>", "<svg><text>{{label}}</text></svg>"],
  ["<p>a</p>{{x}}", "<p>a</p>{{x}}"],
];

test('code blocks against HTML: unterminated, in comments, raw text, tag names, nested, in table context', () => {
  for (const [html, expected] of attacks) {
    assert.equal(velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars', 'ejs', 'jinja'] }), expected, html);
  }
});

test('a whole template document keeps its blocks around and inside html, head and body', () => {
  const html = "<!DOCTYPE html>{{#if x}}<html><head>{{> head}}<title>{{t}}</title></head><body>{{body}}</body></html>{{/if}}";
  assert.equal(velarn.inline(html, { codeBlocks: ['handlebars'] }), html);
});

test('code blocks in style elements and style attributes', () => {
  const doc = (css, body) => `<html><head><style>${css}</style></head><body>${body}</body></html>`;
  const out = (head, body) => `<html><head>${head}</head><body>${body}</body></html>`;
  const cases = [
    // A declaration whose value holds a block is inlined with the value as written.
    [doc('.btn { color: {{brand}}; margin: 0 }', '<a class="btn">x</a>'), {},
      out('', '<a class="btn" style="color: {{brand}};margin: 0">x</a>')],
    [doc('.a { color: {{ brand | default("red") }}; font-family: "A B" }', '<p class="a">x</p>'), {},
      out('', '<p class="a" style="color: {{ brand | default("red") }};font-family: \'A B\'">x</p>')],
    [doc('.a { color: {{a && b}} }', '<p class="a">x</p>'), {}, out('', '<p class="a" style="color: {{a && b}}">x</p>')],
    // Rules inside conditionals apply; the blocks between rules are kept with the
    // rules around them when at-rules are kept.
    [doc('{% if dark %} .a { color: red } {% endif %} .b { color: blue } @media (max-width: 600px) { .a { color: green } }',
      '<p class="a">x</p><p class="b">y</p>'), {},
      out('', '<p class="a" style="color: red">x</p><p class="b" style="color: blue">y</p>')],
    [doc('{% if dark %} .a { color: red } {% endif %} .b { color: blue } @media (max-width: 600px) { .a { color: green } }',
      '<p class="a">x</p><p class="b">y</p>'), { keepAtRules: true },
      out('<style>{% if dark %} .a { color: red } {% endif %} @media (max-width: 600px) { .a { color: green } } </style>',
        '<p class="a" style="color: red">x</p><p class="b" style="color: blue">y</p>')],
    [doc('<% if (dark) { %> .a { color: red } <% } %>', '<p class="a">x</p>'), { keepAtRules: true },
      out('<style><% if (dark) { %> .a { color: red } <% } %> </style>', '<p class="a" style="color: red">x</p>')],
    [doc('.a { <% if (x) { %>color: red;<% } %> margin: 0 }', '<p class="a">x</p>'), {},
      out('', '<p class="a" style="color: red;margin: 0">x</p>')],
    [doc('<#if dark>.a{color:red}</#if>', '<p class="a">x</p>'), {}, out('', '<p class="a" style="color: red">x</p>')],
    // "{{" in a CSS string with no end after it is text.
    [doc('.a { content: "{{"; color: red }', '<p class="a">x</p>'), {}, out('', '<p class="a" style="content: \'{{\';color: red">x</p>')],
    // Style attributes: a declaration holding a block is kept as written and merged
    // like an existing one.
    ['<p style="color: {{brand}}; margin: 0" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;color: {{brand}};margin: 0" class="a">x</p>')],
    ['<p style="color: {{c}}" class="a">x</p>', { extraCss: '.a{color:blue !important; padding: 1px}' },
      out('', '<p style="color: blue !important;padding: 1px" class="a">x</p>')],
    ['<p style="color: {{c}}" class="a">x</p>', { extraCss: '.a{color:blue; padding: 1px}' },
      out('', '<p style="padding: 1px;color: {{c}}" class="a">x</p>')],
    ['<p style="{% if x %}color: red;{% endif %} margin: 0" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;{% if x %}color: red;{% endif %} margin: 0" class="a">x</p>')],
    ['<p style="color: {{a && b}}" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;color: {{a && b}}" class="a">x</p>')],
    ['<p style="{{styles}}" class="a">x</p>', { extraCss: '.a{padding:0}', minifyCss: true },
      out('', '<p style="padding:0;{{styles}}" class="a">x</p>')],
    // A style attribute in apostrophes stays in apostrophes.
    ["<table><tr><td style='font: {{f}}' class=\"x\"></td></tr></table>", { extraCss: '.x{font-family:\"A B\"}' },
      out('', "<table><tbody><tr><td style='font-family: &#39;A B&#39;;font: {{f}}' class=\"x\"></td></tr></tbody></table>")],
    ['<p class="a" {{#if x}}style="color: red"{{/if}}>x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p class="a" {{#if x}}style="padding: 0;color: red"{{/if}}>x</p>')],
    ['<img {{attrs}} />', { extraCss: 'img{border:0}' }, out('', '<img {{attrs}}  style="border: 0"/>')],
  ];
  for (const [html, options, expected] of cases) {
    assert.equal(velarn.inline(html, { codeBlocks: ['handlebars', 'jinja', 'ejs', 'freemarker'], ...options }), expected, html);
  }
});

test('custom delimiters, such as merge tags', () => {
  const options = { codeBlocks: [{ start: '*|', end: '|*' }] };
  assert.equal(
    velarn.inlineFragment('<table>*|IF:X|*<tr><td class="x">*|FNAME|* & co</td></tr>*|END:IF|*</table>', '.x{color:red}', options),
    '<table><tbody>*|IF:X|*<tr><td class="x" style="color: red">*|FNAME|* &amp; co</td></tr>*|END:IF|*</tbody></table>',
  );
});

test('many code blocks', () => {
  const rows = 20000;
  const html = `<table>${'{{#if a}}<tr><td class="x">{{v}}</td></tr>{{/if}}'.repeat(rows)}</table>`;
  const out = velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars'] });
  assert.equal(out, `<table><tbody>${'{{#if a}}<tr><td class="x" style="color: red">{{v}}</td></tr>{{/if}}'.repeat(rows)}</tbody></table>`);
  const starts = '{{'.repeat(200000);
  assert.equal(velarn.inlineFragment(`<p>${starts}</p>`, '', { codeBlocks: ['handlebars', 'jinja'] }), `<p>${starts}</p>`);
  const attrs = `<p ${'{{a}} '.repeat(50000)}class="x">y</p>`;
  assert.equal(
    velarn.inlineFragment(attrs, '.x{color:red}', { codeBlocks: ['handlebars'] }),
    `<p ${'{{a}} '.repeat(50000)}class="x" style="color: red">y</p>`,
  );
});

test('bad codeBlocks values are errors on Options.codeBlocks', () => {
  const cases = [
    ['handlebars', 'ArrayExpected', 'Expected an array, got String on Options.codeBlocks'],
    [5, 'ArrayExpected', 'Expected an array, got Number 5 on Options.codeBlocks'],
    [null, 'ArrayExpected', 'Expected an array, got Null on Options.codeBlocks'],
    [['mustache'], 'InvalidArg',
      'Unknown code block preset "mustache" (expected "handlebars", "jinja", "ejs" or "freemarker") on Options.codeBlocks'],
    [['handlebars', 7], 'InvalidArg', 'Expected a preset name or { start, end }, got Number 7 for codeBlocks[1] on Options.codeBlocks'],
    [[null], 'InvalidArg', 'Expected a preset name or { start, end }, got Null for codeBlocks[0] on Options.codeBlocks'],
    [[{ end: '}}' }], 'InvalidArg', 'Missing field `start` for codeBlocks[0].start on Options.codeBlocks'],
    [[{ start: '' , end: '}' }], 'InvalidArg', 'Empty delimiter for codeBlocks[0].start on Options.codeBlocks'],
    [[{ start: '{', end: 3 }], 'StringExpected', 'Expected a string, got Number 3 for codeBlocks[0].end on Options.codeBlocks'],
    [[{ start: 'x'.repeat(65), end: '}' }], 'InvalidArg', 'Delimiter longer than 64 bytes for codeBlocks[0].start on Options.codeBlocks'],
    [Array.from({ length: 65 }, (_, i) => ({ start: `<${i}`, end: '>' })), 'InvalidArg',
      'More than 64 kinds of code blocks on Options.codeBlocks'],
  ];
  for (const [codeBlocks, code, message] of cases) {
    assertFails(() => velarn.inline('<p>x</p>', { codeBlocks }), code, message);
    assertFails(() => velarn.inlineFragment('<p>x</p>', '', { codeBlocks }), code, message);
  }
  // Repeats count once: the presets overlap and may be named twice.
  const many = Array.from({ length: 100 }, () => 'jinja').concat(Array.from({ length: 100 }, () => ({ start: '{{', end: '}}' })));
  assert.equal(velarn.inline('<p>{{x}}</p>', { codeBlocks: many }), '<html><head></head><body><p>{{x}}</p></body></html>');
});

// Filling in the inlined template with its own engine gives what inlining the filled-in
// template gives. Both sides are compared after one more pass through the inliner
// without CSS, which writes every document in one form (quotes, white space inside
// tags), with each tag's attributes sorted. The tables spell out their tbody: one that the parser
// implies around a loop of rows stays when the loop gives no rows (an empty tbody,
// which renders as nothing).
test('a template inlined, then filled in by its engine, equals the filled-in template inlined', () => {
  const Handlebars = require('handlebars');
  const ejs = require('ejs');
  const canonical = (html) =>
    velarn.inline(html).replace(/<([a-z0-9]+)((?: [^\s="]+="[^"]*")*)>/g, (_, tag, attrs) =>
      `<${tag}${(attrs.match(/ [^\s="]+="[^"]*"/g) ?? []).sort().join('')}>`);
  const head = (css) => `<!DOCTYPE html><html><head><style>${css}</style></head>`;
  const engines = {
    handlebars: (template, data) => Handlebars.compile(template)(data),
    ejs: (template, data) => ejs.render(template, data),
  };
  const cases = [
    ['handlebars',
      head('.cell { padding: 4px; color: {{@root.brand}} } {{#if dark}} .cell { background: #000 } {{/if}} a { text-decoration: none }') +
        '<body><table class="t"><tbody>{{#each rows}}<tr><td class="cell" {{#if wide}}width="600"{{/if}}>{{name}}</td>' +
        '<td style="color: {{../brand}}; margin: 0" class="cell"><a href="{{url}}?id={{id}}&ref=mail">open</a></td></tr>{{/each}}' +
        '</tbody></table><p>{{{footer}}}</p></body></html>',
      [
        { brand: 'red', dark: true, footer: '<b>bye</b>', rows: [{ name: 'a & b', url: 'https://x.test/a', id: 1, wide: true }, { name: 'c', url: 'https://x.test/c', id: 2 }] },
        { brand: '#123456', dark: true, footer: '', rows: [] },
      ]],
    ['ejs',
      head('.x { color: <%= brand %> } td { padding: 2px }') +
        '<body><table><tbody><% rows.forEach(function (r) { %><tr><td class="x"><%= r.name %></td>' +
        '<td <% if (r.wide) { %>width="600"<% } %> class="x"><img src="<%= r.img %>" alt=""></td></tr><% }) %></tbody></table>' +
        '<p class="x"><%- footer %></p></body></html>',
      [
        { brand: 'blue', footer: '<i>f</i>', rows: [{ name: 'a < b', img: 'a.png?x=1&y=2', wide: true }, { name: 'c', img: 'c.png', wide: false }] },
        { brand: 'blue', footer: '', rows: [] },
      ]],
  ];
  for (const [preset, template, datasets] of cases) {
    const inlined = velarn.inline(template, { codeBlocks: [preset] });
    for (const data of datasets) {
      const fill = engines[preset];
      assert.equal(canonical(fill(inlined, data)), canonical(velarn.inline(fill(template, data))), `${preset}: ${JSON.stringify(data)}`);
    }
  }
});

// The code blocks of `text` for these kinds of delimiters, found as the add-on finds
// them: the earliest start (the longest of several at one place) up to the first end
// after it; a start without an end after it is text.
function findBlocks(text, kinds) {
  const blocks = [];
  const dead = new Set();
  let pos = 0;
  for (;;) {
    let best = null;
    let bestAt = -1;
    for (const kind of kinds) {
      if (dead.has(kind)) continue;
      const at = text.indexOf(kind.start, pos);
      if (at < 0) continue;
      if (best === null || at < bestAt || (at === bestAt && kind.start.length > best.start.length)) {
        best = kind;
        bestAt = at;
      }
    }
    if (best === null) return blocks;
    const end = text.indexOf(best.end, bestAt + best.start.length);
    if (end < 0) {
      dead.add(best);
      continue;
    }
    pos = end + best.end.length;
    blocks.push(text.slice(bestAt, pos));
  }
}

const HANDLEBARS_AND_JINJA = [
  { start: '{{!--', end: '--}}' },
  { start: '{{{', end: '}}}' },
  { start: '{{', end: '}}' },
  { start: '{%', end: '%}' },
  { start: '{#', end: '#}' },
];

function corpusDocuments() {
  const dir = process.env.VELARN_CORPUS_DIR ?? join(root, '..', 'shared', 'corpus');
  if (!existsSync(dir)) return { dir, files: null };
  const files = [];
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const path = join(d, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.endsWith('.html')) files.push(path);
    }
  };
  walk(dir);
  return { dir, files };
}

test('every corpus document gives the same output with codeBlocks, except where it holds blocks, whose blocks stay byte-exact', (t) => {
  const { dir, files } = corpusDocuments();
  if (files === null) {
    t.skip(`no corpus at ${dir} (set VELARN_CORPUS_DIR)`);
    return;
  }
  assert.ok(files.length > 0, `no .html documents under ${dir}`);
  // Linked stylesheets are not followed: the check is about the documents themselves,
  // and a fetch over the network would make it depend on the network.
  const run = (html, file, extra) => {
    try {
      return { out: velarn.inline(html, { baseUrl: pathToFileURL(file).href, loadRemoteStylesheets: false, ...extra }) };
    } catch (err) {
      return { error: `${err.code}: ${err.message}` };
    }
  };
  const withBlocks = [];
  for (const file of files) {
    const html = readFileSync(file, 'utf8');
    const name = relative(dir, file);
    const plain = run(html, file, {});
    const templated = run(html, file, { codeBlocks: ['handlebars', 'jinja'] });
    const blocks = findBlocks(html, HANDLEBARS_AND_JINJA);
    if (blocks.length === 0) {
      assert.deepEqual(templated, plain, name);
      continue;
    }
    withBlocks.push(`${name} (${blocks.length})`);
    assert.equal(templated.error, plain.error, name);
    if (templated.error !== undefined) continue;
    // The blocks outside style elements (whose CSS is inlined and dropped) come back
    // in their order, byte for byte.
    const outside = findBlocks(html.replace(/<style\b[\s\S]*?<\/style\s*>/gi, ''), HANDLEBARS_AND_JINJA);
    const written = findBlocks(templated.out, HANDLEBARS_AND_JINJA);
    let i = 0;
    for (const block of written) if (i < outside.length && block === outside[i]) ++i;
    assert.equal(i, outside.length, `${name}: block ${JSON.stringify(outside[i])} is not in the output as written`);
  }
  t.diagnostic(`documents holding blocks: ${withBlocks.join(', ')}`);
  assert.ok(withBlocks.length > 0 || files.length < 5, 'the corpus holds no template at all');
});

// Random markup of tags, text, quotes and delimiters of every preset: every block of
// the input (there are no style elements) comes back byte for byte. (Not always in
// its order: an element that HTML moves out of a table takes the blocks inside it
// along.)
test('random template markup keeps every block', () => {
  const kinds = [
    ...HANDLEBARS_AND_JINJA,
    { start: '<%', end: '%>' },
    { start: '<#--', end: '-->' },
    { start: '<#', end: '>' },
    { start: '</#', end: '>' },
    { start: '<@', end: '>' },
    { start: '</@', end: '>' },
    { start: '${', end: '}' },
  ];
  const parts = ['<table>', '</table>', '<tr>', '</tr>', '<td class="x">', '</td>', '<p>', '</p>', '{{a}}', '{{#if x}}',
    '{{/if}}', '<% x %>', '<%= "q" %>', '{% if y %}', '{% endif %}', '{{', '}}', '<%', '%>', ' ', 'txt', '&amp;', '<', '>',
    '"', "'", '=', '<div ', 'color: ', ';', '{', '}', '<!--', '-->', '<script>', '</script>', '<title>', '</title>', '<b>',
    '</b>', '<select>', '<option>', '<svg>', '</svg>', '<a href="', '">', '<img ', '/>', '${v}', '<#if z>', '</#if>'];
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  for (let i = 0; i < 3000; i++) {
    let html = '';
    for (let j = 1 + random(20); j > 0; j--) html += parts[random(parts.length)];
    const out = velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars', 'jinja', 'ejs', 'freemarker'] });
    let rest = out;
    for (const block of findBlocks(html, kinds)) {
      const at = rest.indexOf(block);
      assert.ok(at >= 0, `${JSON.stringify(block)} of ${JSON.stringify(html)} is not in ${JSON.stringify(out)}`);
      rest = rest.slice(0, at) + '\0' + rest.slice(at + block.length);
    }
  }
});
