// A form drawn from a tool's input schema, kept in step with the arguments'
// JSON box. The box stays the one source of what is sent: a field edit
// rewrites the box, a box that parses refills the fields, and a box that does
// not parse leaves the fields alone. What the form cannot express is named and
// left to the box.
import { t } from '../core/i18n.js';

const SCALARS = ['string', 'number', 'integer', 'boolean'];

/**
 * One field of the form.
 * @typedef {object} FieldSpec
 * @property {string[]} path the member names from the arguments' root
 * @property {'string'|'number'|'integer'|'boolean'|'enum'|'array'|'object'} kind
 * @property {Record<string, any>} schema the property's own schema
 * @property {boolean} required
 * @property {FieldSpec[]} [children] an object's fields
 */

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * The fields an object schema gives, and the parts that the form leaves to the
 * JSON box (named by their path, or the keyword at the root).
 * @param {unknown} schema
 * @param {string[]} [path]
 * @returns {{fields: FieldSpec[], unsupported: string[]}}
 */
export function describeSchema(schema, path = []) {
  /** @type {FieldSpec[]} */
  const fields = [];
  /** @type {string[]} */
  const unsupported = [];
  if (!isRecord(schema)) return { fields, unsupported };
  const where = path.join('.') || '/';
  for (const keyword of ['oneOf', 'anyOf', 'allOf', '$ref']) if (keyword in schema) unsupported.push(`${where} ${keyword}`);
  if (schema.additionalProperties === true || isRecord(schema.additionalProperties)) unsupported.push(`${where} additionalProperties`);
  const required = Array.isArray(schema.required) ? schema.required : [];
  for (const [name, property] of Object.entries(isRecord(schema.properties) ? schema.properties : {})) {
    const fieldPath = [...path, name];
    const kind = fieldKind(property);
    if (kind === null) {
      unsupported.push(fieldPath.join('.'));
      continue;
    }
    const field = { path: fieldPath, kind, schema: property, required: required.includes(name) };
    if (kind === 'object') {
      const inner = describeSchema(property, fieldPath);
      field.children = inner.fields;
      unsupported.push(...inner.unsupported);
    }
    fields.push(field);
  }
  return { fields, unsupported };
}

/**
 * @param {unknown} property
 * @returns {FieldSpec['kind']|null} null when only the JSON box can express it
 */
function fieldKind(property) {
  if (!isRecord(property) || '$ref' in property || 'oneOf' in property || 'anyOf' in property || 'allOf' in property) return null;
  if (Array.isArray(property.enum) && property.enum.length > 0) return 'enum';
  if (SCALARS.includes(property.type)) return property.type;
  if (property.type === 'array') return isRecord(property.items) && SCALARS.includes(property.items.type) ? 'array' : null;
  if (property.type === 'object') return 'object';
  return null;
}

/**
 * The message for a field's value, or "" when it is acceptable.
 * @param {FieldSpec} field
 * @param {unknown} value undefined when the field is empty
 * @returns {string}
 */
export function fieldMessage(field, value) {
  const { schema } = field;
  if (value === undefined) return field.required ? t('panel.form_required') : '';
  if (typeof value === 'number') {
    if (Number.isNaN(value)) return t('panel.form_not_number');
    if (field.kind === 'integer' && !Number.isInteger(value)) return t('panel.form_not_integer');
    if (typeof schema.minimum === 'number' && value < schema.minimum) return t('panel.form_minimum', { limit: schema.minimum });
    if (typeof schema.maximum === 'number' && value > schema.maximum) return t('panel.form_maximum', { limit: schema.maximum });
  }
  if (typeof value === 'string') {
    if (typeof schema.minLength === 'number' && value.length < schema.minLength) return t('panel.form_min_length', { limit: schema.minLength });
    if (typeof schema.pattern === 'string' && !patternMatches(schema.pattern, value)) return t('panel.form_pattern', { pattern: schema.pattern });
  }
  return '';
}

/** A schema's pattern, unanchored as JSON Schema reads it; one that does not compile accepts all. */
function patternMatches(pattern, value) {
  try {
    return new RegExp(pattern, 'u').test(value);
  } catch {
    return true;
  }
}

/** Reads one array item as the items' type asks. */
function itemValue(type, text) {
  if (type === 'number' || type === 'integer') return Number(text);
  if (type === 'boolean') return text === 'true';
  return text;
}

const valueAt = (record, path) => path.reduce((value, name) => (isRecord(value) ? value[name] : undefined), record);

/**
 * Sets or (for undefined) removes the member at `path`, creating the groups on the way.
 * @param {Record<string, unknown>} record
 * @param {string[]} path
 * @param {unknown} value
 */
function setAt(record, path, value) {
  const parents = path.slice(0, -1);
  let target = record;
  for (const name of parents) {
    if (!isRecord(target[name])) target[name] = {};
    target = /** @type {Record<string, unknown>} */ (target[name]);
  }
  const last = path[path.length - 1];
  if (value === undefined) delete target[last];
  else target[last] = value;
}

/**
 * Draws the form for `schema` into `container` and binds it to `box`.
 * @param {HTMLElement} container emptied first
 * @param {unknown} schema the tool's input schema
 * @param {HTMLTextAreaElement} box the arguments' JSON box
 * @returns {() => void} fills the fields from the box; the caller calls it on
 *   every edit of the box (one listener on the box, however often the form is drawn)
 */
export function drawSchemaForm(container, schema, box) {
  const { fields, unsupported } = describeSchema(schema);
  /** @type {Array<{field: FieldSpec, read: () => unknown, write: (value: unknown) => void, message: HTMLElement}>} */
  const bound = [];
  container.replaceChildren();
  if (unsupported.length > 0) {
    const note = document.createElement('p');
    note.className = 'schema-fallback';
    note.textContent = t('panel.form_fallback', { parts: unsupported.join(', ') });
    container.append(note);
  }

  const boxValue = () => {
    try {
      const value = JSON.parse(box.value);
      return isRecord(value) ? value : null;
    } catch {
      return null;
    }
  };
  const fieldChanged = (entry) => {
    const value = entry.read();
    entry.message.textContent = fieldMessage(entry.field, value);
    // A field edit goes on from the box as it last parsed, so members the form does not show are kept.
    const args = boxValue() ?? {};
    setAt(args, entry.field.path, Number.isNaN(value) ? undefined : value);
    box.value = JSON.stringify(args, null, 2);
    markBox(box, true);
  };

  const drawFields = (parent, list) => {
    for (const field of list) {
      if (field.kind === 'object') {
        const group = document.createElement('fieldset');
        group.className = 'schema-group';
        const legend = document.createElement('legend');
        legend.textContent = field.path[field.path.length - 1];
        group.append(legend);
        describeField(group, field);
        drawFields(group, field.children ?? []);
        parent.append(group);
        continue;
      }
      const entry = drawField(parent, field);
      bound.push(entry);
      entry.input.addEventListener(field.kind === 'boolean' || field.kind === 'enum' ? 'change' : 'input', () => fieldChanged(entry));
    }
  };
  drawFields(container, fields);

  const fillFromBox = () => {
    const args = boxValue();
    markBox(box, args !== null);
    if (args === null) return;
    for (const entry of bound) entry.write(valueAt(args, entry.field.path));
  };
  fillFromBox();
  return fillFromBox;
}

/** Marks a box whose text does not parse as arguments. */
function markBox(box, parses) {
  box.classList.toggle('input-invalid', !parses);
  box.setAttribute('aria-invalid', String(!parses));
}

/** Adds the description and default of a field or group. */
function describeField(parent, field) {
  const parts = [];
  if (typeof field.schema.description === 'string') parts.push(field.schema.description);
  if ('default' in field.schema) parts.push(t('panel.form_default', { value: JSON.stringify(field.schema.default) }));
  if (parts.length === 0) return;
  const hint = document.createElement('small');
  hint.className = 'schema-hint';
  hint.textContent = parts.join(' · ');
  parent.append(hint);
}

/**
 * Draws one scalar, choice or list field with its label, hint and message.
 * @param {HTMLElement} parent
 * @param {FieldSpec} field
 */
function drawField(parent, field) {
  const row = document.createElement('label');
  row.className = 'schema-field';
  const name = document.createElement('span');
  name.className = field.required ? 'schema-name schema-required' : 'schema-name';
  name.textContent = field.path.join('.');
  row.append(name);
  const { input, read, write } = fieldInput(field);
  input.dataset.path = field.path.join('.');
  row.append(input);
  describeField(row, field);
  const message = document.createElement('span');
  message.className = 'schema-message';
  row.append(message);
  parent.append(row);
  return { field, input, read, write, message };
}

/**
 * The input element of a field and how its value is read and written.
 * @param {FieldSpec} field
 * @returns {{input: HTMLInputElement|HTMLSelectElement|HTMLTextAreaElement, read: () => unknown, write: (value: unknown) => void}}
 */
function fieldInput(field) {
  const { schema } = field;
  if (field.kind === 'boolean') {
    const input = document.createElement('input');
    input.type = 'checkbox';
    return { input, read: () => input.checked, write: (value) => (input.checked = value === true) };
  }
  if (field.kind === 'enum') {
    const input = document.createElement('select');
    input.className = 'input-text';
    const choices = [undefined, ...schema.enum];
    input.replaceChildren(
      ...choices.map((choice, index) => {
        const option = document.createElement('option');
        option.value = String(index);
        option.textContent = choice === undefined ? '' : typeof choice === 'string' ? choice : JSON.stringify(choice);
        return option;
      }),
    );
    const read = () => choices[Number(input.value)];
    const write = (value) => {
      const index = choices.findIndex((choice, at) => at > 0 && JSON.stringify(choice) === JSON.stringify(value));
      input.value = String(Math.max(index, 0));
    };
    return { input, read, write };
  }
  if (field.kind === 'array') {
    const input = document.createElement('textarea');
    input.className = 'input-textarea';
    input.rows = 3;
    input.placeholder = t('panel.form_one_per_line');
    const read = () => {
      const lines = input.value.split('\n').filter((line) => line !== '');
      return lines.length === 0 ? undefined : lines.map((line) => itemValue(schema.items.type, line));
    };
    const write = (value) => (input.value = Array.isArray(value) ? value.map((item) => String(item)).join('\n') : '');
    return { input, read, write };
  }
  const input = document.createElement('input');
  input.className = 'input-text';
  const numeric = field.kind === 'number' || field.kind === 'integer';
  input.type = numeric ? 'number' : 'text';
  if (numeric && field.kind === 'integer') input.step = '1';
  if ('default' in schema) input.placeholder = String(schema.default);
  const read = () => {
    if (input.value === '') return numeric && input.validity.badInput ? Number.NaN : undefined;
    return numeric ? Number(input.value) : input.value;
  };
  const write = (value) => (input.value = value === undefined || value === null || typeof value === 'object' ? '' : String(value));
  return { input, read, write };
}
