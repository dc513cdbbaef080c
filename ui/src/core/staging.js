// Native package staging: a separately signed Kavren8 ZIP goes to the package
// store, becomes a version-2 reference package, and the gateway verifies its
// native signature and stages it. Staging is not installation.
import { callTool } from './api.js';
import { uploadObject } from './transfer.js';

/** The store that always receives the archive, whatever store the panel shows. */
export const PACKAGE_STORE = 'pakro';
/** The archive's file key inside the package. */
export const NATIVE_PACKAGE_FILE = 'kavren8/package.zip';

export const STAGING_MESSAGES = Object.freeze({
  unconfirmed: '生成软件包和暂存需要明确确认',
  noFile: '请选择独立签名的 Kavren8 原生 ZIP',
  noIdentity: '原生包 ID 和版本不能为空，且必须与内层签名匹配',
});

/**
 * Uploads the archive, builds the reference package and stages it. Every
 * check precedes the first call.
 * @param {{confirmed: boolean, file: Blob|undefined, name: string, version: string}} input
 * @param {{progress?: (done: number, total: number) => void, built?: (pkg: unknown) => void}} [report]
 *   `progress` after each uploaded chunk, `built` once the package exists and staging starts
 * @returns {Promise<{package: unknown, receipt: unknown, installed: false}>}
 */
export async function stageNativePackage({ confirmed, file, name, version }, { progress, built } = {}) {
  if (!confirmed) throw new Error(STAGING_MESSAGES.unconfirmed);
  if (!file) throw new Error(STAGING_MESSAGES.noFile);
  const id = String(name ?? '').trim();
  const release = String(version ?? '').trim();
  if (id === '' || release === '') throw new Error(STAGING_MESSAGES.noIdentity);

  const upload = await uploadObject(file, PACKAGE_STORE, progress);
  const pkg = /** @type {{digest?: unknown, publisher?: unknown} | null} */ (
    await callTool(
      'pakro_package_build_references',
      { params: { name: id, version: release, files: { [NATIVE_PACKAGE_FILE]: upload.manifest_digest }, dependencies: [] } },
      { confirm: true },
    )
  );
  built?.(pkg);
  // The stage call takes its fields at the top level of the arguments.
  const receipt = await callTool('pakro_package_stage_native', { digest: pkg?.digest, authority: pkg?.publisher }, { confirm: true });
  return { package: pkg, receipt, installed: false };
}
